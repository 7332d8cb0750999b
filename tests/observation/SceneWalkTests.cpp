#include <gtest/gtest.h>

#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"
#include "ComputerUseMacOS/observation/TreeRenderer.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "support/ObservationScenes.hpp"

namespace corvane {
namespace {

/// Walks on the simulated desktop, as an observation does: the first window of an application, its focused
/// element, compaction for browsers.
class SceneWalkTest : public ::testing::Test {
protected:
    std::unique_ptr<TreeRenderer> walk(int32_t pid, bool browser) {
        Accessibility& ax = platform.accessibility;
        const AXElement app = ax.createApplication(pid);
        const auto windows = SingleShotReads::copyArray(ax, app, "AXWindows");
        EXPECT_TRUE(windows && !windows->empty());
        const AXElement window = windows->front();
        auto renderer = std::make_unique<TreeRenderer>(ax, platform.clock, *SingleShotReads::absoluteFrame(ax, window),
                                                       SingleShotReads::copyElement(ax, app, "AXFocusedUIElement"),
                                                       browser);
        renderer->render(window, 0, {});
        return renderer;
    }
    static std::string text(const TreeRenderer& renderer) {
        std::string out;
        for (const auto& line : renderer.lines) out += line + "\n";
        return out;
    }

    std::unique_ptr<SimulatedDesktop> desktop =
        SimulatedDesktop::fromSceneFile(std::string(CORVANE_TEST_DATA_DIR) + "/observation/scenes/walks.json");
    Platform platform = desktop->platform();
};

TEST_F(SceneWalkTest, BrowserWindowCompactsTabsRedactsSecretsAndFoldsText) {
    auto r = walk(50, true);
    EXPECT_EQ(text(*r),
              "0 window Sign in\n"
              "\t1 container tab bar\n"
              "\t\t2 tab (selected) Page 4\n"
              "\t\t3 button New Tab\n"
              "\t\t... 11 inactive browser tabs omitted\n"
              "\t4 html content Sign in page\n"
              "\t\t5 container, Text: Welcome back Sign in\n"
              "\t\t6 text field (settable), Value: [redacted]\n"
              "\t\t7 link [Need help?](https://help.example/)\n");
    EXPECT_EQ(r->focusedElementId, 6);
    EXPECT_EQ(r->focusedSummary, "6 text field (settable), Value: [redacted]");
    EXPECT_EQ(r->records.at(6).localFrame, (CGRect{{20, 140}, {200, 24}}));
}

TEST_F(SceneWalkTest, NonBrowserKeepsEveryTab) {
    auto r = walk(60, false);
    EXPECT_EQ(r->records.size(), 15u);
    EXPECT_EQ(r->lines[6], "\t\t6 tab (selected) Page 4");
    EXPECT_EQ(r->lines.back(), "\t\t14 button New Tab");
}

TEST_F(SceneWalkTest, AppThatStopsAnsweringEndsTheWalk) {
    const double start = platform.clock.now();
    auto r = walk(70, false);
    EXPECT_TRUE(r->reader.appStoppedResponding());
    // The slow read belongs to the second button, whose line is still written; nothing after it is read.
    EXPECT_EQ(text(*r), "0 window Busy\n\t1 button One\n\t2 button Two\n");
    EXPECT_LT(platform.clock.now() - start, 3.5);
}

TEST(SceneWalkCost, AWalkAsksEachElementOnceWhateverItsDepth) {
    // A chain of unnamed groups is the worst case for anything that looks at ancestors; every element costs one
    // batched read and one action-name read, at any depth.
    for (const int length : {10, 1000}) {
        auto desktop = SimulatedDesktop::fromSceneText(ObservationScenes::groupChain(length), "chain");
        Accessibility& ax = *desktop;
        const auto windows = SingleShotReads::copyArray(ax, ax.createApplication(ObservationScenes::pid), "AXWindows");
        ASSERT_TRUE(windows && !windows->empty());
        TreeRenderer renderer(ax, desktop->clock(), CGRect{{0, 0}, {1200, 900}}, std::nullopt, false);
        const uint64_t before = desktop->accessibilityCalls();
        renderer.render(windows->front(), 0, {});
        const uint64_t elements = static_cast<uint64_t>(length) + 2;
        EXPECT_EQ(renderer.lines.back(), "\t1 button Bottom");
        EXPECT_EQ(desktop->accessibilityCalls() - before, 2 * elements) << length << " groups";
    }
}

}  // namespace
}  // namespace corvane
