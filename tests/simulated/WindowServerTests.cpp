/*
 * Checks the parts of the simulated desktop that lie outside the accessibility tree: the window
 * list, activating and opening applications, and the pasteboard. One inline scene holds a case for
 * each, such as a minimised window, a hidden application and one that refuses activation. Every
 * test loads it afresh, changes it through the platform calls and reads the result back. Short
 * scenes of their own cover a window list and a pasteboard that fail.
 */
#include <gtest/gtest.h>

#include "tests/simulated/SimulatedTestSupport.hpp"

namespace corvane {
namespace {

// The order of "windowList" is the order from front to back. An entry can be a bare number, which
// takes everything from the window of that number, an object that overrides parts of such a
// window, or a full description of a window that no application here owns, such as 99.
constexpr const char* scene = R"({
  "applications": [
    {"pid": 1, "name": "One", "bundleId": "org.example.one", "active": true, "windows": [
      {"id": "a", "title": "A", "windowNumber": 11, "frame": [0, 0, 200, 100]},
      {"id": "b", "title": "B", "windowNumber": 12, "frame": [10, 10, 200, 100], "minimized": true}]},
    {"pid": 2, "name": "Two", "refusesActivation": true, "windows": [
      {"id": "c", "windowNumber": 21, "frame": [0, 0, 300, 300]}]},
    {"pid": 3, "name": "Three", "hidden": true, "bundleId": "org.example.three", "windows": [
      {"id": "d", "windowNumber": 31, "frame": [0, 0, 300, 300]}]},
    {"pid": 4, "name": "Gone", "processExists": false}
  ],
  "windowList": [
    {"number": 99, "owner": 77, "ownerName": "Dock", "layer": 20, "bounds": [0, 0, 50, 50]},
    {"number": 21, "alpha": 0.01, "omit": ["kCGWindowSharingState"], "raw": {"kCGWindowLayer": "zero"}},
    11, 12, 31
  ],
  "pasteboard": {"changeCount": 7, "items": [{"public.utf8-plain-text": "mine", "public.png": "PNGDATA"}]}
})";

TEST(SimulatedWindowServer, TheListIsWhatTheSceneSaysFrontToBackAndFollowsTheWindows) {
    auto desktop = SimulatedDesktop::fromSceneText(scene, "inline");
    auto list = *desktop->copyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
    ASSERT_EQ(list.size(), 3u);  // the minimised window and the hidden application's are not on screen
    EXPECT_EQ(list[0]["kCGWindowOwnerName"], "Dock");
    EXPECT_EQ(list[0]["kCGWindowLayer"], 20);
    // A "raw" value replaces the generated one and may have the wrong type, here a string where a
    // number is usual, so that readers can be tried with malformed entries.
    EXPECT_EQ(list[1]["kCGWindowLayer"], "zero");
    EXPECT_FALSE(list[1].contains("kCGWindowSharingState"));
    EXPECT_EQ(list[1]["kCGWindowAlpha"], 0.01);
    // Window 21 has no title in the scene, and the key is then left out and not set to an empty
    // string.
    EXPECT_FALSE(list[1].contains("kCGWindowName"));
    // Comparing the whole entry also catches extra keys. The number, owner and bounds come from
    // the scene's window and application, and the rest are defaults.
    EXPECT_EQ(list[2], (WindowInfo{{"kCGWindowNumber", 11}, {"kCGWindowOwnerPID", 1}, {"kCGWindowOwnerName", "One"},
                                   {"kCGWindowLayer", 0}, {"kCGWindowAlpha", 1.0}, {"kCGWindowSharingState", 1},
                                   {"kCGWindowIsOnscreen", true}, {"kCGWindowName", "A"},
                                   {"kCGWindowBounds", {{"X", 0.0}, {"Y", 0.0}, {"Width", 200.0}, {"Height", 100.0}}}}));
    // Without the on-screen option all five entries are listed, including minimised window 12 and
    // window 31 of the hidden application.
    EXPECT_EQ(desktop->copyWindowInfo(0, kCGNullWindowID)->size(), 5u);

    // Restoring the window puts it back on screen, and raising it then moves it ahead of the
    // others in its layer. The list goes from three entries to four.
    ASSERT_EQ(desktop->setAttributeValue(desktop->element("b"), "AXMinimized", false), AXError::success);
    ASSERT_EQ(desktop->performAction(desktop->element("b"), "AXRaise"), AXError::success);
    list = *desktop->copyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1]["kCGWindowNumber"], 12);  // in front of its layer, behind the Dock's layer 20

    auto failing = SimulatedDesktop::fromSceneText(R"({"windowListFails": true})", "inline");
    // A list that can't be had is an empty optional, which callers must tell apart from a list
    // without windows.
    EXPECT_FALSE(failing->copyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID));
}

TEST(SimulatedWindowServer, WorkspaceActivationAndProcesses) {
    auto desktop = SimulatedDesktop::fromSceneText(scene, "inline");
    // A refusal is reported by the return value and leaves the application inactive.
    EXPECT_FALSE(desktop->activate(2, NSApplicationActivateAllWindows));
    EXPECT_FALSE(desktop->runningApplication(2)->isActive);
    // The scene lists application 4 but says that its process doesn't exist, so a pid from the
    // scene is no proof of a running process.
    EXPECT_FALSE(desktop->processExists(4));
    EXPECT_FALSE(desktop->runningApplication(5));
    // The result is like an exit status, with 0 for success and 1 for an unknown bundle
    // identifier. Opening shows the hidden application, makes it active in place of application 1
    // and brings its window 31 to the front of its layer, behind the Dock.
    EXPECT_EQ(desktop->openApplication("org.example.three"), 0);
    EXPECT_TRUE(desktop->runningApplication(3)->isActive);
    EXPECT_FALSE(desktop->runningApplication(3)->isHidden);
    EXPECT_FALSE(desktop->runningApplication(1)->isActive);
    auto list = *desktop->copyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
    EXPECT_EQ(list[1]["kCGWindowNumber"], 31);
    EXPECT_EQ(desktop->openApplication("org.example.none"), 1);
    AXValue focused;
    ASSERT_EQ(desktop->copyAttributeValue(AXElement::systemWide(), "AXFocusedApplication", focused), AXError::success);
    // The system-wide element agrees with the workspace about which application is in front,
    // although the change was made through openApplication.
    EXPECT_EQ(focused, AXValue(AXElement::application(3)));
}

TEST(SimulatedWindowServer, PasteboardItemsTypesAndChangeCount) {
    auto desktop = SimulatedDesktop::fromSceneText(scene, "inline");
    ASSERT_EQ(desktop->items().size(), 1u);
    // One item can carry several types, and they keep the order in which the scene gives them.
    EXPECT_EQ(desktop->items()[0].dataByType,
              (std::vector<std::pair<std::string, std::string>>{{"public.utf8-plain-text", "mine"}, {"public.png", "PNGDATA"}}));
    EXPECT_EQ(desktop->changeCount(), 7);
    // Clearing raises the count from 7 to 8 and returns the new number.
    EXPECT_EQ(desktop->clearContents(), 8);
    EXPECT_TRUE(desktop->items().empty());
    EXPECT_TRUE(desktop->setString("text", NSPasteboardTypeString));
    EXPECT_TRUE(desktop->writeObjects({PasteboardItem{{{"public.url", "https://example.com"}}}}));
    EXPECT_EQ(desktop->items().size(), 2u);
    // The string and the object were added as two separate items, yet the count is still 8:
    // clearing moves it, and the writes that follow don't.
    EXPECT_EQ(desktop->changeCount(), 8);
    auto refusing = SimulatedDesktop::fromSceneText(R"({"pasteboard": {"refusesWrites": true}})", "inline");
    EXPECT_FALSE(refusing->setString("x", NSPasteboardTypeString));
}

}  // namespace
}  // namespace corvane
