/*
 * Checks which elements RowSelectionClick takes for unselected rows, and how it confirms that a
 * row or cell ended up selected. The tests run it on an in-memory tree of numbered elements, where
 * an accepted write shows at once in the element's selected state and every attempt is logged.
 * Each confirm scenario starts from a fresh tree, because a confirm can change both the selection
 * and the log.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ComputerUseMacOSCore/actions/RowSelectionClick.hpp"

namespace corvane {
namespace {

/// Numbered elements with a role, a parent, an optional selected state and settable attributes; writes are
/// logged and, when the element or container accepts them, select the element.
struct FakeRows {
    using Element = int;
    struct Node {
        std::string role;
        // 0 means no parent, so no element may be numbered 0.
        int parent = 0;
        // Empty means the element reports no selection at all, which the code under test must tell
        // apart from false.
        std::optional<bool> selected;
        std::set<std::string> settable;
        std::set<std::string> refused;  // settable, but the write fails
    };
    std::map<int, Node> nodes;
    std::vector<std::string> writes;
    int settleCalls = 0;

    // An element number missing from the map makes at() throw, so a walk to an unknown element
    // fails the test instead of passing quietly.
    std::optional<std::string> role(int e) {
        return nodes.at(e).role.empty() ? std::nullopt : std::optional(nodes.at(e).role);
    }
    std::optional<bool> isSelected(int e) { return nodes.at(e).selected; }
    std::optional<int> parent(int e) { return nodes.at(e).parent ? std::optional(nodes.at(e).parent) : std::nullopt; }
    bool isSettable(const std::string& attribute, int e) { return nodes.at(e).settable.count(attribute) > 0; }
    // The attempt is logged before the refusal check, so the log also shows writes that failed.
    bool setSelected(int e) {
        writes.push_back("AXSelected on " + std::to_string(e));
        if (nodes.at(e).refused.count("AXSelected")) return false;
        nodes.at(e).selected = true;
        return true;
    }
    // The refusal is looked up on the container, but the selected state changes on the element,
    // which is where a later isSelected reads it.
    bool setSelection(const std::string& attribute, int container, int e) {
        writes.push_back(attribute + " of " + std::to_string(container) + " to " + std::to_string(e));
        if (nodes.at(container).refused.count(attribute)) return false;
        nodes.at(e).selected = true;
        return true;
    }
    // Evaluates the condition once without waiting, which is enough because writes here take
    // effect immediately; the count shows how often the code was ready to wait.
    bool settles(const std::function<bool()>& condition) {
        ++settleCalls;
        return condition();
    }
};
static_assert(RowSelectionAccessibility<FakeRows>);

/// Outline 1 in group 0-less window 9; row 2 with cell 3, which holds text 4; row 5.
FakeRows outline() {
    FakeRows f;
    f.nodes[9] = {"AXWindow", 0, std::nullopt, {}, {}};
    f.nodes[1] = {"AXOutline", 9, std::nullopt, {"AXSelectedRows"}, {}};
    f.nodes[2] = {"AXOutlineRow", 1, false, {"AXSelected"}, {}};
    f.nodes[3] = {"AXCell", 2, std::nullopt, {}, {}};
    f.nodes[4] = {"AXStaticText", 3, std::nullopt, {}, {}};
    // The other row role, already selected and with nothing settable.
    f.nodes[5] = {"AXRow", 1, true, {}, {}};
    return f;
}

TEST(RowSelectionClickTest, UnselectedRowsAndTheRowOfACell) {
    FakeRows f = outline();
    EXPECT_TRUE(RowSelectionClick::isUnselectedRow(2, f));
    EXPECT_FALSE(RowSelectionClick::isUnselectedRow(5, f)) << "already selected";
    EXPECT_TRUE(RowSelectionClick::isUnselectedRow(3, f)) << "a cell of an unselected row";
    EXPECT_FALSE(RowSelectionClick::isUnselectedRow(4, f)) << "not a row role";
    EXPECT_EQ(RowSelectionClick::enclosingRow(3, f), 2);
    EXPECT_EQ(RowSelectionClick::enclosingRow(2, f), std::nullopt) << "only a cell has one";

    // A missing state must not be read as "not selected".
    f.nodes[2].selected = std::nullopt;
    EXPECT_FALSE(RowSelectionClick::isUnselectedRow(2, f)) << "a row that reports no selection";
    f.nodes[2].selected = true;
    EXPECT_EQ(RowSelectionClick::selectionShows(3, f), true) << "the row's selection shows for its cell";
}

TEST(RowSelectionClickTest, ConfirmOutcomes) {
    FakeRows f = outline();
    // The row is already selected, as after a click that worked, so confirm must not write
    // anything.
    f.nodes[2].selected = true;
    EXPECT_EQ(RowSelectionClick::confirm(2, f), RowSelectionClick::Outcome::selectedByClick());
    EXPECT_TRUE(f.writes.empty());

    f = outline();
    // Row 2 accepts AXSelected too, so this also fixes the order: the container's attribute is
    // tried before the row's own.
    EXPECT_EQ(RowSelectionClick::confirm(2, f), RowSelectionClick::Outcome::selectedByWrite("AXSelectedRows"));
    EXPECT_EQ(f.writes, (std::vector<std::string>{"AXSelectedRows of 1 to 2"}));

    f = outline();
    f.nodes[1].settable = {"AXSelectedCells", "AXSelectedRows"};
    // The attribute stays settable while its write fails, which forces confirm on to the next
    // candidate rather than stopping at the first.
    f.nodes[1].refused = {"AXSelectedCells"};
    EXPECT_EQ(RowSelectionClick::confirm(3, f), RowSelectionClick::Outcome::selectedByWrite("AXSelectedRows"));
    EXPECT_EQ(f.writes, (std::vector<std::string>{"AXSelectedCells of 1 to 3", "AXSelectedRows of 1 to 2"}))
        << "a cell tries the cells first, then writes its row";

    f = outline();
    // The assignment replaces the whole set, so AXSelectedRows is no longer on offer.
    f.nodes[1].settable = {"AXSelectedChildren"};
    EXPECT_EQ(RowSelectionClick::confirm(2, f), RowSelectionClick::Outcome::selectedByWrite("AXSelectedChildren"));

    f = outline();
    f.nodes[1].settable = {};
    EXPECT_EQ(RowSelectionClick::confirm(2, f), RowSelectionClick::Outcome::selectedByWrite("AXSelected"))
        << "no container write: the row's own AXSelected";

    f = outline();
    f.nodes[1].settable = {};
    f.nodes[2].settable = {};
    EXPECT_EQ(RowSelectionClick::confirm(2, f), RowSelectionClick::Outcome::unselected());
    // The one call is the check for the click's own effect; a second would follow only a write.
    EXPECT_EQ(f.settleCalls, 1) << "nothing written, nothing to wait for";
}

}  // namespace
}  // namespace corvane
