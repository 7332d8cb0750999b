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

TEST(SceneWalkCost, AWalkAsksEachElementTwiceWhateverItsDepthAndRole) {
    // A chain of unnamed groups is the worst case for anything that looks at ancestors; text fields and check
    // boxes add the settable question. Every element costs one batched read and one read of its action names
    // (with the settable flag where the role calls for it), at any depth.
    struct Case {
        std::string name;
        std::string scene;
        uint64_t elements;
        std::string lastLine;
    };
    const Case cases[] = {
        {"chain of 10 groups", ObservationScenes::groupChain(10), 12, "\t1 button Bottom"},
        {"chain of 1000 groups", ObservationScenes::groupChain(1000), 1002, "\t1 button Bottom"},
        {"sections of buttons, texts, text fields and check boxes", ObservationScenes::sections(), 1200,
         "\t\t1199 check box (settable) Option 1195, Value: 1"},
    };
    for (const Case& c : cases) {
        auto desktop = SimulatedDesktop::fromSceneText(c.scene, "walk");
        Accessibility& ax = *desktop;
        const auto windows = SingleShotReads::copyArray(ax, ax.createApplication(ObservationScenes::pid), "AXWindows");
        ASSERT_TRUE(windows && !windows->empty());
        TreeRenderer renderer(ax, desktop->clock(), CGRect{{0, 0}, {1200, 900}}, std::nullopt, false);
        const uint64_t before = desktop->accessibilityCalls();
        renderer.render(windows->front(), 0, {});
        EXPECT_EQ(renderer.lines.back(), c.lastLine) << c.name;
        EXPECT_EQ(desktop->accessibilityCalls() - before, 2 * c.elements) << c.name;
    }
}

}  // namespace
}  // namespace corvane
