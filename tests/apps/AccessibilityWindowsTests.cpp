#include <gtest/gtest.h>

#include "ComputerUseMacOS/apps/AccessibilityWindows.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "tests/apps/PlatformFakes.hpp"
#include "tests/observation/FakeAccessibility.hpp"

namespace corvane {
namespace {

using testing::FakeAccessibility;

class AccessibilityWindowsTest : public ::testing::Test {
protected:
    AccessibilityWindowsTest() {
        workspace.apps = {testing::runningApp(FakeAccessibility::pid, "Writer", "org.example.writer")};
        app = AppDescriptor{"Writer", "org.example.writer", FakeAccessibility::pid, workspace.apps[0]};
    }
    AXElement windowAt(double x, const char* title, bool minimized = false) {
        return ax.add("AXWindow", {{"AXTitle", title},
                                   {"AXMinimized", minimized},
                                   {"AXPosition", CGPoint{x, 0}},
                                   {"AXSize", CGSize{400, 300}}});
    }
    void setWindows(const std::vector<AXElement>& windows) { ax.setChildren(appElement, windows, "AXWindows"); }
    void expectError(size_t visible, bool recover, const char* code, const std::string& message) {
        try {
            focusedWindow(platform, appElement, app, visible, recover);
            ADD_FAILURE() << "found a window";
        } catch (const ProviderError& error) {
            EXPECT_EQ(error.code(), code);
            EXPECT_EQ(error.message(), message);
        }
    }

    VirtualClock clock;
    FakeAccessibility ax{clock};
    testing::ListedApps workspace;
    testing::ListedScreens screens;
    std::unique_ptr<SimulatedDesktop> desktop = SimulatedDesktop::fromSceneText("{}", "empty");
    Platform base = desktop->platform();
    Platform platform{ax,      base.windowServer, base.events, workspace, base.pasteboard, screens, base.permissions,
                      base.privateEntryPoints, clock, base.description};
    AXElement appElement = AXElement::application(FakeAccessibility::pid);
    AXElement systemWide = AXElement::systemWide();
    AppDescriptor app;
};

TEST_F(AccessibilityWindowsTest, UsableWindowsAreUnminimizedWindows) {
    const AXElement plain = windowAt(0, "A");
    const AXElement minimized = windowAt(0, "B", true);
    const AXElement unreadable = ax.add("AXWindow");
    // Text where a boolean is expected tells nothing about the window, so it counts as not
    // minimized.
    ax.node(unreadable).attributes["AXMinimized"] = "yes";
    EXPECT_TRUE(usableWindow(ax, plain));
    EXPECT_FALSE(usableWindow(ax, minimized));
    EXPECT_TRUE(usableWindow(ax, unreadable));
    EXPECT_FALSE(usableWindow(ax, ax.add("AXSheet")));
}

// Builds up from the weakest source to the strongest, leaving the weaker ones in place, so each
// new answer shows that its source wins. A focused window that is minimized is passed over, and
// the system's focused window counts only once the system's focused application is this one.
TEST_F(AccessibilityWindowsTest, LookupPrefersTheSystemFocusThenTheAppsFocusThenItsFirstUsableWindow) {
    const AXElement minimized = windowAt(0, "Min", true);
    const AXElement first = windowAt(10, "First");
    const AXElement focused = windowAt(20, "Focused");
    setWindows({minimized, ax.add("AXSheet"), first});
    EXPECT_EQ(lookupUsableWindow(ax, systemWide, appElement, app), first);

    ax.node(appElement).attributes["AXFocusedWindow"] = minimized;
    EXPECT_EQ(lookupUsableWindow(ax, systemWide, appElement, app), first);
    ax.node(appElement).attributes["AXFocusedWindow"] = focused;
    EXPECT_EQ(lookupUsableWindow(ax, systemWide, appElement, app), focused);

    const AXElement systemFocus = windowAt(30, "System");
    ax.node(systemWide).attributes["AXFocusedWindow"] = systemFocus;
    EXPECT_EQ(lookupUsableWindow(ax, systemWide, appElement, app), focused);  // another app has the focus
    ax.node(systemWide).attributes["AXFocusedApplication"] = appElement;
    EXPECT_EQ(lookupUsableWindow(ax, systemWide, appElement, app), systemFocus);

    setWindows({});
    ax.node(appElement).attributes.erase("AXFocusedWindow");
    ax.node(systemWide).attributes.erase("AXFocusedWindow");
    EXPECT_EQ(lookupUsableWindow(ax, systemWide, appElement, app), std::nullopt);
}

// With no visible windows the error comes at once, at clock 0. With two visible the accessibility
// side may just lag, so it is retried for 1.5 seconds before permission is blamed.
TEST_F(AccessibilityWindowsTest, FocusedWindowWaitsOnlyWhenWindowsAreVisibleAndNamesBothFailures) {
    expectError(0, false, "window_not_found",
                "app 'Writer' has no accessibility window; make sure the app has a visible window, then retry with "
                "--restore-window.");
    EXPECT_EQ(clock.now(), 0);
    expectError(2, false, "permission_denied",
                "app 'Writer' has visible windows but no accessibility window (AX reads stayed blocked for 1500ms "
                "after retries). macOS Accessibility may need Corvane Computer Use toggled off and on again in System "
                "Settings.");
    EXPECT_DOUBLE_EQ(clock.now(), 1.5);

    const AXElement window = windowAt(0, "Doc");
    setWindows({window});
    EXPECT_EQ(focusedWindow(platform, appElement, app, 0, true), window);
    EXPECT_TRUE(workspace.log.empty());  // found at once: no recovery
}

// The frame differs from B's (500, 0, 400, 300) by 1.5, 1, 2 and 2, all within the tolerance of
// two, so B is chosen although A has the focus. B is unminimized before it is raised and focused.
// ListedApps answers `open` with 1, so recovery has to go on after a failed launch.
TEST_F(AccessibilityWindowsTest, RecoveryUnhidesActivatesReopensAndRaisesTheMatchingWindow) {
    const AXElement a = windowAt(0, "A");
    const AXElement b = windowAt(500, "B", true);
    setWindows({a, b});
    ax.node(appElement).attributes["AXFocusedWindow"] = a;
    recoverWindow(platform, app, std::nullopt, CGRect{{501.5, 1}, {398, 302}});
    EXPECT_EQ(workspace.log, (std::vector<std::string>{"unhide 42", "activate 42", "open org.example.writer"}));
    EXPECT_EQ(ax.writes, (std::vector<std::pair<uint64_t, std::string>>{
                             {b.id, "AXMinimized"}, {b.id, "AXRaise"}, {b.id, "AXMain"}, {b.id, "AXFocused"}}));
    EXPECT_DOUBLE_EQ(clock.now(), 0.4);

    // Second run, without windows or identifier: two more log entries make five, nothing is
    // written, and the wait is again 0.4 seconds.
    setWindows({});
    ax.node(appElement).attributes.erase("AXFocusedWindow");
    ax.writes.clear();
    app.bundleId.reset();
    recoverWindow(platform, app, 7u, std::nullopt);
    EXPECT_TRUE(ax.writes.empty());
    EXPECT_EQ(workspace.log.size(), 5u);  // unhide and activate again, no reopening without an identifier
    EXPECT_DOUBLE_EQ(clock.now(), 0.8);
}

TEST_F(AccessibilityWindowsTest, ContainingWindowLooksAt64ElementsAtMost) {
    const AXElement window = windowAt(0, "W");
    AXElement element = window;
    std::vector<AXElement> chain;
    // chain[i] has i + 1 groups up to the window. From chain[63] that is 64 groups, which uses up
    // the limit before the window is reached.
    for (int i = 0; i < 70; ++i) {
        const AXElement child = ax.add("AXGroup", {{"AXParent", element}});
        chain.push_back(child);
        element = child;
    }
    EXPECT_EQ(containingWindow(ax, chain[62]), window);  // 63 groups and the window: 64 elements
    EXPECT_EQ(containingWindow(ax, chain[63]), std::nullopt);
    EXPECT_EQ(containingWindow(ax, chain.back()), std::nullopt);
    // An `AXWindow` attribute on the element itself answers without climbing.
    ax.node(chain.back()).attributes["AXWindow"] = window;
    EXPECT_EQ(containingWindow(ax, chain.back()), window);
}

// The tolerance applies to x, y, width and height separately. In the first match the right edges
// are 114 and 110, four points apart, and still pass; a height off by 2.1 does not.
TEST(WindowFramesMatch, AllowsTwoPointsOnEachEdge) {
    const CGRect a{{10, 10}, {100, 100}};
    EXPECT_TRUE(windowFramesMatch(a, CGRect{{12, 8}, {102, 98}}));
    EXPECT_FALSE(windowFramesMatch(a, CGRect{{12.5, 10}, {100, 100}}));
    EXPECT_FALSE(windowFramesMatch(a, CGRect{{10, 10}, {100, 97.9}}));
}

// The screens meet at x = 1440. A window from 1400 to 1500 touches both and gets index 0, though
// more of it lies on the second.
TEST_F(AccessibilityWindowsTest, ScreenIndexIsTheFirstIntersectingScreen) {
    screens.list = {Screen{{{0, 0}, {1440, 900}}, {}, 2.0, 1}, Screen{{{1440, 0}, {1920, 1080}}, {}, 1.0, 2}};
    EXPECT_EQ(screenIndex(screens, CGRect{{1400, 10}, {100, 100}}), 0);
    EXPECT_EQ(screenIndex(screens, CGRect{{1500, 10}, {100, 100}}), 1);
    EXPECT_EQ(screenIndex(screens, CGRect{{-500, -500}, {100, 100}}), std::nullopt);
}

}  // namespace
}  // namespace corvane
