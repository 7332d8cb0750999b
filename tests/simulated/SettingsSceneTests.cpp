/*
 * Runs a small scene in which a settings window is closed and both permissions are denied, and
 * checks how opening a link and the passing of time change it. The tests load their own desktop
 * from the same text, so nothing carries over between them. Two of them move the virtual clock by
 * hand and see timeline entries take effect, while the last ties the clock to real time.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ComputerUseMacOS/platform/simulated/SceneError.hpp"
#include "tests/simulated/SimulatedTestSupport.hpp"

namespace corvane {
namespace {

// The first timeline entry waits for an opened URL and then for another 0.5 seconds, while the
// second runs at 3.0 seconds whatever has been opened. The trigger holds just the beginning of a
// URL, and the longer link used below still sets it off.
constexpr std::string_view settingsScene = R"({
  "permissions": {"accessibility": "denied", "screenRecording": "denied"},
  "applications": [
    {"pid": 900, "name": "System Settings", "bundleId": "com.apple.SystemSettings",
     "windows": [{"id": "settings", "title": "Privacy", "windowNumber": 90, "frame": [200, 100, 700, 500],
                  "open": false}]}
  ],
  "timeline": [
    {"after": {"openURL": "x-apple.systempreferences:"}, "delay": 0.5,
     "do": [{"open": "settings"}, {"activate": 900}]},
    {"at": 3.0, "do": [{"grant": "accessibility"}]}
  ]
})";

TEST(SimulatedSettings, OpeningALinkIsRecordedAndCanOpenAWindow) {
    auto desktop = SimulatedDesktop::fromSceneText(settingsScene, "settings");
    // A list is returned even though it is empty: no window on screen is a different result from a
    // list that can't be had.
    EXPECT_TRUE(desktop->copyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID)->empty());
    EXPECT_FALSE(desktop->frontmostApplication());
    EXPECT_TRUE(desktop->openURL("https://example.com"));
    EXPECT_TRUE(desktop->openURL("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    EXPECT_EQ(desktop->openedURLs(), (std::vector<std::string>{
        "https://example.com", "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}));
    // The matching link is already recorded, but its effects are still 0.5 seconds away, so
    // nothing is on screen until the clock moves.
    EXPECT_TRUE(desktop->copyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID)->empty());
    desktop->clock().advance(0.5);
    const auto windows = desktop->copyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
    ASSERT_EQ(windows->size(), 1u);
    EXPECT_EQ((*windows)[0]["kCGWindowOwnerName"], "System Settings");
    ASSERT_TRUE(desktop->frontmostApplication());
    EXPECT_EQ(desktop->frontmostApplication()->bundleIdentifier, "com.apple.SystemSettings");
}

TEST(SimulatedSettings, ATimelineStepGrantsAPermission) {
    auto desktop = SimulatedDesktop::fromSceneText(settingsScene, "settings");
    EXPECT_FALSE(desktop->accessibilityTrusted());
    desktop->clock().advance(3.0);
    EXPECT_TRUE(desktop->accessibilityTrusted());
    // The step grants one permission and must leave the other denied.
    EXPECT_FALSE(desktop->screenCaptureTrusted());
    // A permission name the loader doesn't know is refused while loading, not when the step's time
    // comes.
    EXPECT_THROW(SimulatedDesktop::fromSceneText(R"({"timeline": [{"at": 1, "do": [{"grant": "camera"}]}]})", "x"),
                 SceneError);
}

TEST(SimulatedSettings, FollowingRealTimeMovesTheClock) {
    auto desktop = SimulatedDesktop::fromSceneText(settingsScene, "settings");
    desktop->clock().advance(2.0);
    desktop->followRealTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Starting from 2.0, a sleep of 30 ms should give about 2.03. The lower bound allows 10 ms
    // less than that, and the upper bound leaves a slow machine nearly a second.
    EXPECT_GE(desktop->clock().now(), 2.02);
    EXPECT_LT(desktop->clock().now(), 3.0);
}

}  // namespace
}  // namespace corvane
