/*
 * Checks how a long strip of browser tabs is cut down to the children worth showing. The tests
 * build a parent node and its children by hand and pass both to tabStripCompaction. An empty
 * result means the strip stays whole; otherwise it holds the child positions to keep and the
 * number of tabs left out. The cases place the threshold at ten tabs, and need a mix of selected
 * and unselected ones.
 */
#include <gtest/gtest.h>

#include "ComputerUseMacOSCore/observation/SnapshotRenderHeuristics.hpp"

namespace corvane {
namespace {

SnapshotRenderNode tab(bool selected = false, const char* value = nullptr) {
    SnapshotRenderNode n;
    n.role = "AXTab";
    if (selected) n.traits = {"selected"};
    if (value) n.value = value;
    return n;
}

SnapshotRenderNode tabBar() {
    SnapshotRenderNode n;
    n.role = "AXGroup";
    n.title = "Tab Bar";
    return n;
}

TEST(SnapshotTabStripCompaction, KeepsNonTabsAndSelectedTabsOfLongStrips) {
    std::vector<SnapshotRenderNode> children;
    SnapshotRenderNode button;
    button.role = "AXButton";
    children.push_back(button);
    // The button holds position 0, so tab i sits at position i + 1 and the selected tab, i = 4, is
    // child 5. Of the 12 tabs one stays, which leaves 11 omitted.
    for (int i = 0; i < 12; ++i) children.push_back(tab(i == 4));
    auto compaction = SnapshotRenderHeuristics::tabStripCompaction(tabBar(), children);
    // Stops the test on an empty result, which the next line would dereference.
    ASSERT_TRUE(compaction);
    EXPECT_EQ(*compaction, (SnapshotTabStripCompaction{{0, 5}, 11}));
}

TEST(SnapshotTabStripCompaction, LeavesStripsAlone) {
    struct Case {
        const char* what;
        SnapshotRenderNode parent;
        std::vector<SnapshotRenderNode> children;
    };
    SnapshotRenderNode plainGroup;
    plainGroup.role = "AXGroup";
    auto strip = [](int count, auto&& selected) {
        std::vector<SnapshotRenderNode> tabs;
        for (int i = 0; i < count; ++i) tabs.push_back(tab(selected(i)));
        return tabs;
    };
    // Each row fails a single condition. Nine tabs is one below the smallest strip that gets
    // shortened, and with all tabs selected there is nothing to omit.
    const std::vector<Case> cases = {
        {"nine tabs", tabBar(), strip(9, [](int i) { return i == 0; })},
        {"none selected", tabBar(), strip(12, [](int) { return false; })},
        {"all selected", tabBar(), strip(12, [](int) { return true; })},
        {"not a tab strip", plainGroup, strip(12, [](int i) { return i == 0; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(SnapshotRenderHeuristics::tabStripCompaction(c.parent, c.children));
    }
}

TEST(SnapshotTabStripCompaction, ValueOneSelectsAndScrollAreasAndTabDescriptionsCount) {
    SnapshotRenderNode scrollArea;
    scrollArea.role = "AXScrollArea";
    std::vector<SnapshotRenderNode> children;
    for (int i = 0; i < 10; ++i) {
        SnapshotRenderNode n;
        n.role = "AXRadioButton";
        n.roleDescription = "Tab";
        // No trait is set here: the value "1" alone marks the tenth tab, position 9, as selected.
        if (i == 9) n.value = "1";
        children.push_back(n);
    }
    auto compaction = SnapshotRenderHeuristics::tabStripCompaction(scrollArea, children);
    ASSERT_TRUE(compaction);
    EXPECT_EQ(*compaction, (SnapshotTabStripCompaction{{9}, 9}));
}

}  // namespace
}  // namespace corvane
