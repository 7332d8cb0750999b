/*
 * Decides where a pointer click on an element may land, or why it may not. The tests go from the
 * parts, candidate points, clipping and ownership of a hit, up to pointerTarget, which answers
 * with a point or a reason. FakeView supplies the element tree, with hooks for hit tests,
 * scrolling and waiting, and counts what is asked of it. No real time passes: a wait spends one
 * retry and runs onWait, which is where tests move or enable an element.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ComputerUseMacOSCore/actions/ElementActionability.hpp"

namespace corvane {
namespace {

namespace EA = ElementActionability;

/// A small tree of numbered elements with frames; the hit test finds the deepest framed element at a point,
/// later siblings on top, unless a test replaces it.
struct FakeView {
    using Element = int;
    // Tests fill this by position, so the order of the members matters. Trailing ones may be left
    // out, which makes an element non-modal by default.
    struct Node {
        std::string role;
        int parent = 0;  // 0: none
        std::optional<CGRect> frame;
        std::optional<bool> enabled;
        bool modal = false;
    };
    // Keyed by id, and the order of ids doubles as sibling order for the hit test. Id 0 is
    // reserved for "no parent".
    std::map<int, Node> nodes;
    std::function<std::optional<int>(CGPoint)> hitTest;
    // By default nothing can be scrolled; a test that returns true has to move the frame itself if
    // the scroll is to have an effect.
    std::function<bool(int)> onScrollToVisible = [](int) { return false; };
    std::function<void()> onWait = [] {};
    // The number of waits granted before waitBeforeRetry refuses, and so the bound on any retry
    // loop.
    int retriesLeft = 10;
    int waits = 0;
    int scrolls = 0;
    std::vector<CGPoint> hits;

    std::optional<bool> isEnabled(int e) { return nodes.at(e).enabled; }
    std::optional<CGRect> frame(int e) { return nodes.at(e).frame; }
    std::optional<std::string> role(int e) {
        return nodes.at(e).role.empty() ? std::nullopt : std::optional(nodes.at(e).role);
    }
    std::optional<int> parent(int e) { return nodes.at(e).parent ? std::optional(nodes.at(e).parent) : std::nullopt; }
    bool isSame(int a, int b) { return a == b; }
    bool isModal(int e) { return nodes.at(e).modal; }
    std::optional<int> element(CGPoint p) {
        hits.push_back(p);
        if (hitTest) return hitTest(p);
        std::optional<int> best;
        int bestDepth = -1;
        for (auto& [id, node] : nodes) {
            if (!node.frame || !node.frame->contains(p)) continue;
            int depth = 0;
            // Counts the ancestors, so parents must not form a cycle. In the window() tree the
            // button has depth 4 and the label 2.
            for (int up = node.parent; up; up = nodes.at(up).parent) ++depth;
            // With >= the higher id wins at equal depth, which puts later siblings on top. The
            // comma keeps both assignments under the if.
            if (depth >= bestDepth) best = id, bestDepth = depth;
        }
        return best;
    }
    bool scrollToVisible(int e) {
        ++scrolls;
        return onScrollToVisible(e);
    }
    bool waitBeforeRetry() {
        // With 10 retries it grants ten waits and refuses the eleventh and later ones.
        if (retriesLeft-- <= 0) return false;
        // Counted before onWait runs, so a hook can read which wait it is in, as WaitUntilEnabled
        // does with waits == 4.
        ++waits;
        onWait();
        return true;
    }
};
// Reports a mismatch between the fake and the required interface here, instead of deep inside the
// templates.
static_assert(ElementActionabilityAccessibility<FakeView>);

CGRect rect(double x, double y, double w, double h) { return CGRect{{x, y}, {w, h}}; }

/// Application 1, window 2 (0,0 400x300), scroll area 3 (0,0 400x200), list 4, button 5 in the list, label 6
/// beside the list in the window.
FakeView window() {
    FakeView v;
    v.nodes[1] = {"AXApplication", 0, std::nullopt, std::nullopt};
    v.nodes[2] = {"AXWindow", 1, rect(0, 0, 400, 300), std::nullopt};
    v.nodes[3] = {"AXScrollArea", 2, rect(0, 0, 400, 200), std::nullopt};
    // Much taller than the scroll area of 200, so a row at y 500 lies within the list and is still
    // clipped from view.
    v.nodes[4] = {"AXList", 3, rect(0, 0, 400, 1000), std::nullopt};
    v.nodes[5] = {"AXButton", 4, rect(100, 40, 80, 20), true};
    v.nodes[6] = {"AXStaticText", 2, rect(0, 250, 100, 20), std::nullopt};
    return v;
}

// For x 10 and width 100 the centre is 60 and the quarters are 35 and 85; for y 20 and height 40
// they are 40, 30 and 50. The order counts, because hitTarget prefers the centre.
TEST(ElementActionabilityTest, CandidatePointsAreTheCentreThenTheQuarterPoints) {
    const auto points = EA::candidatePoints(rect(10, 20, 100, 40));
    const std::vector<CGPoint> expected = {{60, 40}, {35, 30}, {85, 30}, {35, 50}, {85, 50}};
    EXPECT_EQ(std::vector<CGPoint>(points.begin(), points.end()), expected);
}

TEST(ElementActionabilityTest, ClipRectNarrowsToScrollAreasAndStopsAtTheWindow) {
    FakeView v = window();
    // Ancestors come nearest first and end with the window; the application above it is left out.
    // The scroll area cuts the height from 300 to 200.
    const auto [clip, ancestors] = EA::clipRect(5, rect(0, 0, 400, 300), v);
    EXPECT_EQ(clip, rect(0, 0, 400, 200));
    EXPECT_EQ(ancestors, (std::vector<int>{4, 3, 2}));
}

// Target means that the click may go ahead, not that the hit is the target itself. A non-modal
// window in front does not count as a cover, whereas a sheet or a modal window does.
TEST(ElementActionabilityTest, OwnerOfAHit) {
    FakeView v = window();
    v.nodes[7] = {"AXImage", 5, rect(110, 45, 10, 10), std::nullopt};          // inside the button
    v.nodes[8] = {"AXWindow", 1, rect(50, 50, 100, 100), std::nullopt};        // a floating panel
    v.nodes[9] = {"AXButton", 8, rect(60, 60, 10, 10), std::nullopt};
    v.nodes[10] = {"AXSheet", 2, rect(0, 0, 400, 300), std::nullopt};          // a sheet on the window
    v.nodes[11] = {"AXWindow", 1, rect(0, 0, 10, 10), std::nullopt, true};  // a modal window
    v.nodes[12] = {"AXGroup", 0, std::nullopt, std::nullopt};                  // detached
    // The same list that clipRect returns for the button.
    const std::vector<int> ancestors = {4, 3, 2};
    const struct {
        int hit;
        EA::HitOwner owner;
        const char* why;
    } cases[] = {
        {5, EA::HitOwner::target, "the target"},
        {7, EA::HitOwner::target, "inside the target"},
        {3, EA::HitOwner::ancestor, "an ancestor"},
        {6, EA::HitOwner::other, "a sibling branch of the window"},
        {9, EA::HitOwner::target, "a non-modal window in front"},
        {10, EA::HitOwner::other, "a sheet of the target's window"},
        {11, EA::HitOwner::other, "a modal window"},
        {1, EA::HitOwner::target, "the application"},
        {12, EA::HitOwner::other, "an element without parent"},
    };
    for (const auto& c : cases) EXPECT_EQ(EA::owner(c.hit, 5, ancestors, v), c.owner) << c.why;
}

TEST(ElementActionabilityTest, HitTargetPrefersTheTargetThenAnAncestorThenReportsTheCover) {
    FakeView v = window();
    const std::vector<int> ancestors = {4, 3, 2};
    const CGRect visible = rect(100, 40, 80, 20);

    auto hit = EA::hitTarget(5, visible, ancestors, v);
    EXPECT_EQ(hit.kind, EA::Hit<int>::Kind::direct);
    EXPECT_EQ(hit.point, (CGPoint{140, 50}));

    // No answer from the hit test is not taken as a cover, so the centre is still used.
    v.hitTest = [](CGPoint) { return std::nullopt; };
    EXPECT_EQ(EA::hitTarget(5, visible, ancestors, v).kind, EA::Hit<int>::Kind::direct) << "nothing answers";

    // The centre hits the label beside, the first quarter point the list: the ancestor's point wins.
    v.hitTest = [](CGPoint p) { return std::optional(p.x == 140 ? 6 : 4); };
    hit = EA::hitTarget(5, visible, ancestors, v);
    EXPECT_EQ(hit.kind, EA::Hit<int>::Kind::ancestorOnly);
    // The first quarter point: 100 + 80/4 = 120 and 40 + 20/4 = 45.
    EXPECT_EQ(hit.point, (CGPoint{120, 45}));

    v.hitTest = [](CGPoint p) { return std::optional(p.x == 140 ? 6 : 10); };
    v.nodes[10] = {"AXSheet", 2, rect(0, 0, 400, 300), std::nullopt};
    hit = EA::hitTarget(5, visible, ancestors, v);
    EXPECT_EQ(hit.kind, EA::Hit<int>::Kind::covered);
    EXPECT_EQ(hit.by, 6) << "the first element in the way";
}

TEST(ElementActionabilityTest, AVisibleUncoveredButtonIsReadyAtItsCentreInOneAttempt) {
    FakeView v = window();
    const auto target = EA::pointerTarget(5, rect(0, 0, 400, 300), v);
    EXPECT_EQ(target.kind, EA::PointerTarget<int>::Kind::ready);
    EXPECT_EQ(target.point, (CGPoint{140, 50}));
    EXPECT_EQ(v.waits, 0);
    EXPECT_EQ(v.scrolls, 0);
}

TEST(ElementActionabilityTest, ARowOutOfViewIsScrolledOnceAndClickedWhereItSettles) {
    FakeView v = window();
    v.nodes[5].frame = rect(100, 500, 80, 20);
    int movesLeft = 0;
    v.onScrollToVisible = [&](int) {
        movesLeft = 2;  // the list animates: two frames in motion, then at rest
        return true;
    };
    v.onWait = [&] {
        // The row starts at y 500; the first wait puts it at 120, the second at 100, and the third
        // leaves it there. Only then do two reads agree, so the click goes to the centre of the
        // settled frame, y 110.
        if (movesLeft > 0) v.nodes[5].frame = rect(100, 100 + 20 * --movesLeft, 80, 20);
    };
    const auto target = EA::pointerTarget(5, rect(0, 0, 400, 300), v);
    EXPECT_EQ(v.scrolls, 1);
    ASSERT_EQ(target.kind, EA::PointerTarget<int>::Kind::ready);
    EXPECT_EQ(target.point, (CGPoint{140, 110}));
    EXPECT_EQ(v.waits, 3) << "two moving frames, then two reads that agree";
}

TEST(ElementActionabilityTest, OutOfViewWithoutScrollingFailsAtOnce) {
    FakeView v = window();
    v.nodes[6].frame = rect(500, 250, 100, 20);  // in no scroll area, beyond the window
    const auto target = EA::pointerTarget(6, rect(0, 0, 400, 300), v);
    EXPECT_EQ(target.kind, EA::PointerTarget<int>::Kind::outOfView);
    // scrolled tells whether the scroll request was accepted, not whether it was made: one was
    // made here and returned false.
    EXPECT_FALSE(target.scrolled);
    EXPECT_EQ(v.scrolls, 1);
    EXPECT_EQ(v.waits, 0);

    // A new view also resets the counters, so the single scroll expected below belongs to this
    // case alone.
    v = window();
    v.nodes[5].frame = rect(100, 500, 80, 20);
    v.onScrollToVisible = [](int) { return true; };  // claims to scroll, never moves it
    const auto stuck = EA::pointerTarget(5, rect(0, 0, 400, 300), v);
    EXPECT_EQ(stuck.kind, EA::PointerTarget<int>::Kind::outOfView);
    EXPECT_TRUE(stuck.scrolled);
    EXPECT_EQ(v.scrolls, 1);
}

TEST(ElementActionabilityTest, AnElementLargerThanItsScrollAreaIsClickedAtAVisiblePointWithoutScrolling) {
    FakeView v = window();
    // The frame spans y 150 to 450 and the clip ends at 200. The visible part is 50 high, so its
    // centre is y 175, while the centre of the full frame would be 300.
    v.nodes[5].frame = rect(0, 150, 400, 300);  // taller than the scroll area, its centre below it
    v.hitTest = [](CGPoint p) { return std::optional(p.y < 200 ? 5 : 6); };
    const auto target = EA::pointerTarget(5, rect(0, 0, 400, 300), v);
    ASSERT_EQ(target.kind, EA::PointerTarget<int>::Kind::ready);
    EXPECT_EQ(target.point, (CGPoint{200, 175}));
    EXPECT_EQ(v.scrolls, 0);
}

TEST(ElementActionabilityTest, ACoverIsReportedAfterOneScrollAndTheRetries) {
    FakeView v = window();
    v.nodes[10] = {"AXSheet", 2, rect(0, 0, 400, 300), std::nullopt};
    // The built-in hit test prefers depth and would return the button at depth 4 over the sheet at
    // depth 2, so the cover has to be forced.
    v.hitTest = [](CGPoint) { return std::optional(10); };
    const auto target = EA::pointerTarget(5, rect(0, 0, 400, 300), v);
    EXPECT_EQ(target.kind, EA::PointerTarget<int>::Kind::covered);
    EXPECT_EQ(target.by, 10);
    EXPECT_EQ(v.scrolls, 1);
    EXPECT_EQ(v.waits, 10) << "retried until the view gave up";
}

// A hit on the list alone is not accepted at first, as a scroll might expose the button itself.
// After that one scroll the ancestor's point is good enough.
TEST(ElementActionabilityTest, AHitOnlyOnTheParentScrollsOnceThenClicksThere) {
    FakeView v = window();
    v.hitTest = [](CGPoint) { return std::optional(4); };
    v.onScrollToVisible = [](int) { return true; };
    const auto target = EA::pointerTarget(5, rect(0, 0, 400, 300), v);
    ASSERT_EQ(target.kind, EA::PointerTarget<int>::Kind::ready);
    EXPECT_EQ(target.point, (CGPoint{140, 50}));
    EXPECT_EQ(v.scrolls, 1);
}

TEST(ElementActionabilityTest, NoFrameEndsAtOnceAndDisabledRetriesUntilTheBudgetEnds) {
    FakeView v = window();
    // A frame without width leaves no point to click, and waiting is not tried. A disabled element
    // may still change, so it uses up all ten retries.
    v.nodes[5].frame = rect(100, 40, 0, 20);
    EXPECT_EQ(EA::pointerTarget(5, rect(0, 0, 400, 300), v).kind, EA::PointerTarget<int>::Kind::noFrame);
    EXPECT_EQ(v.waits, 0);

    v = window();
    v.nodes[5].enabled = false;
    EXPECT_EQ(EA::pointerTarget(5, rect(0, 0, 400, 300), v).kind, EA::PointerTarget<int>::Kind::notEnabled);
    EXPECT_EQ(v.waits, 10);
}

TEST(ElementActionabilityTest, WaitUntilEnabled) {
    FakeView v = window();
    v.nodes[5].enabled = false;
    v.onWait = [&] {
        if (v.waits == 4) v.nodes[5].enabled = true;
    };
    EXPECT_TRUE(EA::waitUntilEnabled(5, v));
    EXPECT_EQ(v.waits, 4);

    v.nodes[5].enabled = false;
    v.onWait = [] {};
    v.retriesLeft = 3;
    EXPECT_FALSE(EA::waitUntilEnabled(5, v));

    v.nodes[5].enabled = std::nullopt;
    // The budget was used up by the failed call above, so success here can come only from the
    // unknown state itself, without a wait.
    v.waits = 0;
    EXPECT_TRUE(EA::waitUntilEnabled(5, v)) << "no state counts as enabled";
    EXPECT_EQ(v.waits, 0);
}

}  // namespace
}  // namespace corvane
