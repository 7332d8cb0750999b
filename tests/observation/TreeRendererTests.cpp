#include <gtest/gtest.h>

#include "ComputerUseMacOS/observation/TreeRenderer.hpp"
#include "tests/observation/FakeAccessibility.hpp"

namespace corvane {
namespace {

using testing::FakeAccessibility;

// Ends every line with a newline, so a comparison fixes the number of lines as well as their text.
std::string joinedLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

/// The previous snapshot as the assembly keeps it.
struct PreviousSnapshot {
    // The carry-over test fills this struct by position, so the order of the members matters: walk
    // order, records, next index.
    std::vector<int> elementOrder;
    ElementRecords elements;
    int nextFreshElementIndex = 0;
};

// GoogleTest builds a new fixture for each test, so elements, call counts and clock time start
// afresh.
class TreeRendererTest : public ::testing::Test {
protected:
    // Renders from depth 0 with a window frame at (100, 50), the origin that local frames are
    // measured from. Passing the same storage to several walks lets them reuse its buffers.
    std::unique_ptr<TreeRenderer> walk(const AXElement& root, bool browser = false,
                                       std::optional<AXElement> focused = std::nullopt,
                                       TreeRenderer::Storage* storage = nullptr) {
        auto renderer =
            std::make_unique<TreeRenderer>(ax, clock, CGRect{{100, 50}, {800, 600}}, focused, browser, storage);
        renderer->render(root, 0, {});
        return renderer;
    }
    // The window takes index 0 and the line "0 standard window Main", so the first element shown
    // below it has index 1.
    AXElement window(const std::vector<AXElement>& children) {
        const AXElement w = ax.add("AXWindow", {{"AXTitle", "Main"}, {"AXRoleDescription", "standard window"}});
        ax.setChildren(w, children);
        return w;
    }
    AXElement titled(const char* role, const std::string& title) { return ax.add(role, {{"AXTitle", title}}); }

    // Must stay above the fake: members are initialised in the order of declaration, and the fake
    // is constructed from the clock.
    VirtualClock clock;
    FakeAccessibility ax{clock};
};

TEST_F(TreeRendererTest, StopsAt1200Records) {
    const AXElement group = titled("AXGroup", "Grid");
    std::vector<AXElement> buttons;
    // The window and the group take records 0 and 1, which leaves 1198 of the 1200 for buttons B0
    // to B1197. The other 1300 - 1198 = 102 appear in the closing note, which has a line but no
    // record.
    for (int i = 0; i < 1300; ++i) buttons.push_back(titled("AXButton", "B" + std::to_string(i)));
    ax.setChildren(group, buttons);
    auto r = walk(window({group}));
    EXPECT_EQ(r->records.size(), 1200u);
    EXPECT_EQ(r->lines.back(), "\t\t... 102 more not shown (snapshot limit)");
    EXPECT_EQ(r->lines[r->lines.size() - 2], "\t\t1199 button B1197");
    EXPECT_TRUE(r->truncated);
    EXPECT_FALSE(r->maxDepthReached);
}

TEST_F(TreeRendererTest, StopsBelowDepth63) {
    // The chain is built from the bottom up, so G0 ends as the root and Gn lies at depth n.
    AXElement chain = titled("AXGroup", "G69");
    for (int i = 68; i >= 0; --i) {
        const AXElement parent = titled("AXGroup", "G" + std::to_string(i));
        ax.setChildren(parent, {chain});
        chain = parent;
    }
    auto r = walk(chain);
    // Depths 0 to 63 give 64 records. The note counts the one direct child of G63 that was not
    // entered, not all six groups from G64 to G69.
    EXPECT_EQ(r->records.size(), 64u);
    EXPECT_EQ(r->lines[63], std::string(63, '\t') + "63 container G63");
    EXPECT_EQ(r->lines.back(), std::string(64, '\t') + "... 1 more not shown (snapshot limit)");
    EXPECT_TRUE(r->truncated);
    EXPECT_TRUE(r->maxDepthReached);
}

TEST_F(TreeRendererTest, LongChainsOfElidedContainersAreCutBeforeTheStackRunsOut) {
    AXElement chain = titled("AXButton", "Deep");
    for (int i = 0; i < 5000; ++i) {
        // A group without a title is elided here, so it adds no record and no indent, yet its
        // nesting still counts towards a limit. The walk gives up before it reaches the button,
        // and the note stands at the level just below the window, because nothing in between was
        // shown.
        const AXElement parent = ax.add("AXGroup");
        ax.setChildren(parent, {chain});
        chain = parent;
    }
    auto r = walk(window({chain}));
    EXPECT_EQ(joinedLines(r->lines), "0 standard window Main\n\t... 1 more not shown (snapshot limit)\n");
    EXPECT_TRUE(r->truncated);
    EXPECT_TRUE(r->maxDepthReached);
}

TEST_F(TreeRendererTest, CycleGuardAndElementsListingThemselves) {
    const AXElement group = titled("AXGroup", "Loop");
    const AXElement button = titled("AXButton", "OK");
    // The group lists itself and the button lists the window above it. Both links are dropped
    // without a second record and without a "not shown" note.
    ax.setChildren(group, {group, button});
    const AXElement w = window({group});
    ax.setChildren(button, {w});
    auto r = walk(w);
    EXPECT_EQ(joinedLines(r->lines), "0 standard window Main\n\t1 container Loop\n\t\t2 button OK\n");
}

TEST_F(TreeRendererTest, AnElementListedUnderTwoParentsKeepsItsActionsInBothRecords) {
    const AXElement shared = titled("AXButton", "Shared");
    // Appearing twice is no cycle, since neither parent is an ancestor of the other: the button
    // gets records 2 and 4. The lines leave out AXPress, but both records must keep it.
    ax.node(shared).actions = {"AXPress", "AXOpen"};
    const AXElement left = titled("AXGroup", "Left");
    const AXElement right = titled("AXGroup", "Right");
    ax.setChildren(left, {shared});
    ax.setChildren(right, {shared});
    auto r = walk(window({left, right}));
    EXPECT_EQ(joinedLines(r->lines), "0 standard window Main\n\t1 container Left\n\t\t2 button Shared, Secondary Actions: "
                                     "open\n\t3 container Right\n\t\t4 button Shared, Secondary Actions: open\n");
    for (int index : {2, 4}) {
        EXPECT_EQ(r->records.at(index).actions, (std::vector<std::string>{"AXPress", "AXOpen"})) << index;
    }
}

TEST_F(TreeRendererTest, WalksSharingStorageWriteEveryLineAndActionListAfresh) {
    // A later walk writes into the lines an earlier one left and hands records the action lists it kept: what
    // changed in between must show, whether lines got shorter or longer and lists changed or stayed.
    std::vector<AXElement> buttons;
    for (int i = 0; i < 40; ++i) {
        buttons.push_back(titled("AXButton", std::string(static_cast<size_t>(i % 7) * 30, 'x') + std::to_string(i)));
        ax.node(buttons.back()).actions = {"AXPress", "AXShowMenu"};
    }
    const AXElement w = window(buttons);
    TreeRenderer::Storage storage;
    std::vector<ActionNames> firstLists;
    for (int round = 0; round < 3; ++round) {
        auto withStorage = walk(w, false, std::nullopt, &storage);
        auto alone = walk(w);
        EXPECT_EQ(withStorage->lines, alone->lines) << round;
        ASSERT_EQ(withStorage->records.size(), alone->records.size());
        auto fresh = alone->records.begin();
        size_t position = 0;
        for (const ElementRecord& record : withStorage->records) {
            EXPECT_EQ(record.actions, fresh->actions) << round << " " << record.index;
            if (round == 0) {
                firstLists.push_back(record.actions);
            } else if (position % 3 == 1) {
                // Names that did not change are handed out as the very list the first walk kept.
                EXPECT_TRUE(record.actions.shares(firstLists[position])) << record.index;
            }
            ++fresh;
            ++position;
        }
        for (size_t i = 0; i < buttons.size(); ++i) {
            FakeAccessibility::Node& node = ax.node(buttons[i]);
            node.attributes["AXTitle"] = std::string((i + static_cast<size_t>(round) * 3) % 7 * 25, 'y') + "!";
            // Records of the window and buttons: a button's position is its index plus one.
            if ((i + 1) % 3 == 0) node.actions = {"AXPress", "AXOpen" + std::to_string(round)};
            else if ((i + 1) % 3 == 2) node.actions.clear();
        }
        if (round == 1) ax.setChildren(w, std::vector<AXElement>(buttons.begin(), buttons.begin() + 25));
    }
}

TEST_F(TreeRendererTest, CollectionsShowTheFirst20VisibleRows) {
    const AXElement table = ax.add("AXTable", {{"AXPosition", CGPoint{0, 2000}}, {"AXSize", CGSize{400, 600}}});
    std::vector<AXElement> rows;
    for (int i = 0; i < 500; ++i) {
        rows.push_back(ax.add("AXRow", {{"AXPosition", CGPoint{0, 20.0 * i}}, {"AXSize", CGSize{400, 20}}}));
        const AXElement cell = ax.add("AXStaticText", {{"AXValue", "Row " + std::to_string(i)}});
        ax.setChildren(rows.back(), {cell});
    }
    ax.setChildren(table, rows, "AXRows");
    auto r = walk(window({table}));
    ASSERT_EQ(r->lines.size(), 2u + 20u * 2u);
    EXPECT_EQ(r->lines[2], "\t\t2 row Row 100");
    EXPECT_EQ(r->lines[3], "\t\t\t3 static text, Value: Row 100");
    EXPECT_EQ(r->lines[40], "\t\t40 row Row 119");

    // The hundred rows above the view are skipped by halving: scrolled down, the walk reads about as much as at
    // the top, not a frame per row above.
    const int scrolledCalls = ax.calls;
    walk(window({table}));
    const int scrolledReads = ax.calls - scrolledCalls;
    ax.node(table).attributes["AXPosition"] = CGPoint{0, 0};
    const int topCalls = ax.calls;
    r = walk(window({table}));
    EXPECT_EQ(r->lines[2], "\t\t2 row Row 0");
    EXPECT_LT(scrolledReads - (ax.calls - topCalls), 20);

    // Rows out of order are read one by one, so the visible ones are found wherever they are.
    ax.node(table).attributes["AXPosition"] = CGPoint{0, 2000};
    ax.setChildren(table, std::vector<AXElement>(rows.rbegin(), rows.rend()), "AXRows");
    r = walk(window({table}));
    EXPECT_EQ(r->lines[2], "\t\t2 row Row 129");
    EXPECT_EQ(r->lines[40], "\t\t40 row Row 110");

    ax.node(table).attributes.erase("AXSize");
    r = walk(window({table}));
    EXPECT_EQ(r->lines[2], "\t\t2 row Row 499");
}

TEST_F(TreeRendererTest, PlainTextGroupsBecomeOneLineAndSingleTextsTakeTheirGroupsPlace) {
    const AXElement welcome = ax.add("AXGroup");
    // Several texts are joined with spaces into the line of their group and get no index of their
    // own. A lone text replaces its untitled group instead and moves up to the group's level, as
    // "2 text Alone" shows.
    ax.setChildren(welcome, {ax.add("AXStaticText", {{"AXValue", "Welcome"}}),
                             ax.add("AXStaticText", {{"AXValue", "Sign in"}})});
    const AXElement single = ax.add("AXGroup");
    ax.setChildren(single, {ax.add("AXStaticText", {{"AXValue", "Alone"}, {"AXRoleDescription", "text"}})});
    auto r = walk(window({welcome, single}));
    EXPECT_EQ(joinedLines(r->lines),
              "0 standard window Main\n\t1 container, Text: Welcome Sign in\n\t2 text Alone\n");
}

TEST_F(TreeRendererTest, SecretFieldsAreRedactedAndKeepTheirSignature) {
    // The subrole is what marks the field as secret; the value must not reach the line or the
    // focus summary.
    const AXElement field = ax.add("AXTextField", {{"AXSubrole", "AXSecureTextField"}, {"AXValue", "hunter2"},
                                                   {"AXPosition", CGPoint{110, 70}}, {"AXSize", CGSize{200, 20}}});
    ax.node(field).settable = {"AXValue"};
    auto first = walk(window({field}), false, field);
    EXPECT_EQ(first->lines[1], "\t1 text field (settable), Value: [redacted]");
    EXPECT_EQ(first->focusedElementId, 1);
    EXPECT_EQ(first->focusedSummary, "1 text field (settable), Value: [redacted]");
    // Screen position (110, 70) minus the window origin (100, 50) gives (10, 20).
    EXPECT_EQ(first->records.at(1).localFrame, (CGRect{{10, 20}, {200, 20}}));
    ax.node(field).attributes["AXValue"] = "something else";
    auto second = walk(window({field}));
    EXPECT_EQ(first->records.at(1).signature, second->records.at(1).signature);
    // The signature has seven fields joined by six separators, and here all but the role are
    // empty. As the value is not part of it, the field keeps its signature when its content
    // changes.
    EXPECT_EQ(first->records.at(1).signature, ElementSignature::of("AXTextField\x1f\x1f\x1f\x1f\x1f\x1f"));
}

TEST_F(TreeRendererTest, SignatureJoinsIdentityFieldsAndListedActions) {
    const AXElement link = ax.add("AXLink", {{"AXURL", AXURL{"https://d.test/"}}, {"AXRoleDescription", "link"}});
    // AXPress and AXShowMenu are left out of both the line and the signature, while the record
    // keeps all four actions in their order.
    ax.node(link).actions = {"AXPress", "AXShowMenu", "AXOpen", "AXCopy"};
    ax.setChildren(link, {ax.add("AXStaticText", {{"AXValue", "Docs"}})});
    auto r = walk(window({link}));
    EXPECT_EQ(r->lines[1], "\t1 link [Docs](https://d.test/), Secondary Actions: open, copy");
    // The literal is split before "Docs" and "AXOpen" because D and A are hexadecimal digits and
    // would otherwise be read as part of the \x1f escape.
    EXPECT_EQ(r->records.at(1).signature,
              ElementSignature::of("AXLink\x1flink\x1f\x1f\x1f" "Docs\x1fhttps://d.test/\x1f" "AXOpen,AXCopy"));
    EXPECT_EQ(r->records.at(1).actions, (std::vector<std::string>{"AXPress", "AXShowMenu", "AXOpen", "AXCopy"}));
}

TEST_F(TreeRendererTest, BrowserTabStripsAreCompactedBeforeWalking) {
    std::vector<AXElement> children;
    AXElement selected;
    for (int i = 0; i < 12; ++i) {
        children.push_back(ax.add("AXTab", {{"AXTitle", "Tab " + std::to_string(i)}}));
        if (i == 3) {
            ax.node(children.back()).attributes["AXSelected"] = true;
            selected = children.back();
        }
    }
    children.push_back(titled("AXButton", "New Tab"));
    const AXElement strip = titled("AXGroup", "tab bar");
    ax.setChildren(strip, children);

    // Focus lies on Tab 5, which is dropped, so no focused element may be reported. Since tabs are
    // dropped before numbering, the kept ones have consecutive indexes 2 and 3.
    auto browser = walk(window({strip}), true, children[5]);
    EXPECT_EQ(joinedLines(browser->lines),
              "0 standard window Main\n\t1 container tab bar\n\t\t2 tab (selected) Tab 3\n\t\t3 button New Tab\n"
              "\t\t... 11 inactive browser tabs omitted\n");
    EXPECT_EQ(browser->records.size(), 4u);
    EXPECT_FALSE(browser->focusedElementId);

    // Outside a browser nothing is compacted: window, strip, 12 tabs and a button make 15 records.
    auto other = walk(window({strip}), false);
    EXPECT_EQ(other->records.size(), 15u);
}

TEST_F(TreeRendererTest, BrowserTabLinesBelowElidedContainersAreCleanedUp) {
    std::vector<AXElement> tabs;
    for (int i = 0; i < 12; ++i) tabs.push_back(ax.add("AXTab", {{"AXValue", i == 7 ? 1 : 0}}));
    tabs.push_back(titled("AXTab", "Named"));  // "N tab Named" does not match the tab-line pattern
    const AXElement inner = ax.add("AXGroup");
    // The tabs hang below an untitled group, so they are not direct children of the scroll area
    // and compaction before the walk does not catch them.
    ax.setChildren(inner, tabs);
    const AXElement scroll = ax.add("AXScrollArea", {{"AXRoleDescription", "scroll area"}});
    ax.setChildren(scroll, {inner});

    auto r = walk(window({scroll}), true, tabs[2]);
    // Here the tabs were numbered first and removed afterwards, which leaves gaps: tab i had index
    // i + 2, so the selected one, i = 7, stays as 9. The note takes the place of the first removed
    // lines.
    EXPECT_EQ(joinedLines(r->lines),
              "0 standard window Main\n\t1 scroll area\n\t\t... 11 inactive browser tabs omitted\n"
              "\t\t9 tab, Value: 1\n\t\t14 tab Named\n");
    EXPECT_EQ(r->records.size(), 4u);
    // The focused tab had index 4 and its record is gone, so the id and the summary must be
    // cleared with it.
    EXPECT_FALSE(r->focusedElementId);
    EXPECT_FALSE(r->focusedSummary);
}

TEST_F(TreeRendererTest, IndexesCarryOverWhenAnElementIsInsertedAbove) {
    const AXElement a = titled("AXButton", "A");
    const AXElement b = titled("AXButton", "B");
    const AXElement w = window({a, b});
    auto first = walk(w);
    // The snapshot type is spelled out because it cannot be deduced from nullptr. With no previous
    // snapshot the walk order is kept as it is.
    const auto firstCarry = first->carryOverIndexes<PreviousSnapshot>(nullptr);
    EXPECT_EQ(firstCarry.order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(firstCarry.nextFreshIndex, 3);
    PreviousSnapshot previous{firstCarry.order, first->records, firstCarry.nextFreshIndex};

    const AXElement inserted = titled("AXButton", "New");
    ax.setChildren(w, {inserted, a, b});
    auto second = walk(w, false, inserted);
    const auto carry = second->carryOverIndexes(&previous);
    // The new button was walked second but gets the fresh index 3, while A and B keep 1 and 2.
    // Lines, record keys, the index inside the record and the focus must all follow the change.
    EXPECT_EQ(carry.order, (std::vector<int>{0, 3, 1, 2}));
    EXPECT_EQ(carry.nextFreshIndex, 4);
    EXPECT_EQ(joinedLines(second->lines),
              "0 standard window Main\n\t3 button New\n\t1 button A\n\t2 button B\n");
    EXPECT_EQ(second->records.at(3).element, inserted);
    EXPECT_EQ(second->records.at(3).index, 3);
    EXPECT_EQ(second->focusedElementId, 3);
    EXPECT_EQ(second->focusedSummary, "3 button New");
}

TEST_F(TreeRendererTest, AnAppThatStopsAnsweringEndsTheWalkAfterOneSlowCall) {
    std::vector<AXElement> buttons;
    for (int i = 0; i < 50; ++i) buttons.push_back(titled("AXButton", "B" + std::to_string(i)));
    const AXElement w = window(buttons);
    ax.stopAnsweringAfter(60);
    const double start = clock.now();
    auto r = walk(w);
    EXPECT_TRUE(r->reader.appStoppedResponding());
    EXPECT_GT(r->records.size(), 1u);
    EXPECT_LT(r->records.size(), 50u);
    // The 60 answered calls take no time on the virtual clock. Call 61 uses up the whole 3
    // seconds, after which the walk must make no further call; what was read until then stays in
    // the records.
    EXPECT_EQ(ax.calls, 61);
    EXPECT_DOUBLE_EQ(clock.now() - start, 3.0);
}

}  // namespace
}  // namespace corvane
