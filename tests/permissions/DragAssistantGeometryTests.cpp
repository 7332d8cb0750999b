/*
 * Checks the geometry that decides where the drag assistant panel goes and whether the Settings
 * window can be seen. Window lists and display bounds have their origin at the top left with y
 * growing downwards, while AppKit frames start at the bottom left with y growing upwards, so
 * frames are converted through the screen they overlap most. SystemSettingsWindowState::find walks
 * a window list from front to back and returns the converted frame with a visibility flag. The
 * placement functions take such AppKit frames and keep the panel inside a screen.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ComputerUseMacOSCore/permissions/DisplayLayout.hpp"
#include "ComputerUseMacOSCore/permissions/DragAssistantPlacement.hpp"
#include "ComputerUseMacOSCore/permissions/SystemSettingsWindowState.hpp"
#include "ComputerUseMacOSCore/permissions/WindowCoverage.hpp"

namespace corvane {
namespace {

CGRect rect(double x, double y, double w, double h) { return {{x, y}, {w, h}}; }

/// A 1440 × 900 primary screen (menu bar 25 points) and a 1920 × 1080 screen to its right, top-aligned.
DisplayLayout twoScreens() {
    DisplayLayout layout;
    // The second screen is 180 points taller than the first. With tops aligned its bottom lies at
    // 900 - 1080 = -180 in AppKit coordinates, whereas its top-left bounds below start at y = 0.
    layout.screens = {{rect(0, 0, 1440, 900), rect(0, 0, 1440, 875), 1},
                      {rect(1440, -180, 1920, 1080), rect(1440, -180, 1920, 1080), 2}};
    layout.mainScreen = layout.screens[0];
    layout.displayBounds = {{1, rect(0, 0, 1440, 900)}, {2, rect(1440, 0, 1920, 1080)}};
    return layout;
}

TEST(DisplayLayout, LargestIntersectionKeepsTheFirstOnTies) {
    const std::vector<CGRect> screens{rect(0, 0, 100, 100), rect(100, 0, 100, 100), rect(200, 0, 100, 100)};
    // The frame spans x 50 to 150 and shares 50 × 10 points with each of the first two screens. At
    // x = 60 the shares are 40 × 10 and 60 × 10, so the second wins.
    EXPECT_EQ(largestIntersection(rect(50, 0, 100, 10), screens), 0u);   // equal halves: the first stays
    EXPECT_EQ(largestIntersection(rect(60, 0, 100, 10), screens), 1u);   // strictly larger replaces
    EXPECT_EQ(largestIntersection(rect(500, 0, 10, 10), screens), 0u);   // nothing shared: the first
    EXPECT_EQ(largestIntersection(rect(0, 0, 1, 1), {}), std::nullopt);
}

TEST(DisplayLayout, AppKitFrameForWindowServerFrame) {
    const DisplayLayout layout = twoScreens();
    struct Case {
        std::string name;
        DisplayLayout layout;
        CGRect cg;
        CGRect expected;
    };
    // These two layouts break the link between a screen and its display bounds, first by removing
    // the screen's number, then by removing the bounds.
    DisplayLayout withoutNumber = layout;
    withoutNumber.screens[0].screenNumber.reset();
    DisplayLayout unknownDisplay = layout;
    unknownDisplay.displayBounds.clear();
    // On the primary screen y becomes 900 - 50 - 600 = 250. On the second, the window's bottom is
    // 1080 - 100 - 600 = 380 above the screen's bottom at -180, which gives 200. When no screen or
    // no matching bounds are found, the frame comes back unchanged.
    const std::vector<Case> cases = {
        {"primary screen", layout, rect(100, 50, 800, 600), rect(100, 250, 800, 600)},
        {"second screen", layout, rect(1500, 100, 800, 600), rect(1500, 200, 800, 600)},
        {"no screens", DisplayLayout{}, rect(100, 50, 800, 600), rect(100, 50, 800, 600)},
        {"screen without number", withoutNumber, rect(100, 50, 800, 600), rect(100, 50, 800, 600)},
        {"display without bounds", unknownDisplay, rect(100, 50, 800, 600), rect(100, 50, 800, 600)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.layout.appKitFrameForCGWindowFrame(row.cg), row.expected);
    }
    // The way back uses the same sum: 900 - 250 - 600 = 50.
    EXPECT_EQ(layout.topLeftFrameForAppKitFrame(rect(100, 250, 800, 600)), rect(100, 50, 800, 600));
}

TEST(DragAssistantPlacement, FallbackAndNearSettingsWindowWithClamping) {
    const DisplayLayout layout = twoScreens();
    // The expected origins below work out with a panel 390 points wide and 92 high.
    const CGSize panel = DragAssistantPlacement::panelSize;
    struct Case {
        std::string name;
        CGPoint actual;
        CGPoint expected;
    };
    // The fallback centres the panel, (1440 - 390) / 2 = 525, and puts it 24 above the bottom.
    // Near Settings it sits 18 inside the bottom-right corner: 200 + 800 - 390 - 18 = 592 and 100
    // + 18 = 118. Both are clamped to 10 inside the frame; 900 + 560 - 390 - 18 = 1052 becomes
    // 1440 - 390 - 10 = 1040. If the frame is smaller than the panel, the upper bound is applied
    // last: 300 - 390 - 10 = -100. Without screens a frame 900 wide stands in, giving 255 and 500.
    const std::vector<Case> cases = {
        {"fallback frame given", DragAssistantPlacement::fallbackOrigin(panel, rect(0, 0, 1440, 875), layout),
         {525, 24}},
        {"main screen's visible frame", DragAssistantPlacement::fallbackOrigin(panel, std::nullopt, layout),
         {525, 24}},
        {"no screen at all", DragAssistantPlacement::fallbackOrigin(panel, std::nullopt, DisplayLayout{}),
         {255, 24}},
        {"fallback frame too small: upper bounds win",
         DragAssistantPlacement::fallbackOrigin(panel, rect(0, 0, 300, 50), layout), {-100, -52}},
        {"bottom-right corner of Settings", DragAssistantPlacement::originNearSettingsWindow(
                                                rect(200, 100, 800, 600), panel, layout),
         {592, 118}},
        {"Settings at the right edge: clamped 10 inside",
         DragAssistantPlacement::originNearSettingsWindow(rect(900, 100, 560, 400), panel, layout), {1040, 118}},
        {"Settings at the bottom edge: clamped 10 inside",
         DragAssistantPlacement::originNearSettingsWindow(rect(100, -300, 800, 600), panel, layout), {492, 10}},
        {"Settings on the second screen", DragAssistantPlacement::originNearSettingsWindow(
                                              rect(2000, 200, 800, 600), panel, layout),
         {2392, 218}},
        {"no screens: the default frame",
         DragAssistantPlacement::originNearSettingsWindow(rect(2000, 200, 800, 600), panel, DisplayLayout{}),
         {500, 218}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.actual, row.expected);
    }
}

TEST(WindowCoverage, PiecesLeftByEachOccluder) {
    const CGRect settings = rect(100, 100, 600, 400);
    struct Case {
        std::string name;
        std::vector<CGRect> occluders;
        bool covered;
    };
    // Settings spans x 100 to 700 and y 100 to 500. In the gap case a strip one point wide at x =
    // 400 stays uncovered. The four windows leave a hole at x 300 to 350, y 200 to 300, which the
    // 50 × 100 window of the next row fills exactly. A shared edge has no area and covers nothing.
    const std::vector<Case> cases = {
        {"no occluders", {}, false},
        {"one larger window", {rect(0, 0, 1000, 1000)}, true},
        {"exactly the same frame", {settings}, true},
        {"left half only", {rect(100, 100, 300, 400)}, false},
        {"two halves together", {rect(100, 100, 300, 400), rect(400, 100, 300, 400)}, true},
        {"two halves with a one-point gap", {rect(100, 100, 300, 400), rect(401, 100, 299, 400)}, false},
        {"four windows around a hole", {rect(0, 0, 800, 200), rect(0, 300, 800, 300), rect(0, 0, 300, 600),
                                         rect(350, 0, 450, 600)}, false},
        {"a frame of four and the middle", {rect(0, 0, 800, 200), rect(0, 300, 800, 300), rect(0, 0, 300, 600),
                                             rect(350, 0, 450, 600), rect(300, 200, 50, 100)}, true},
        {"touching edge only", {rect(700, 100, 100, 400)}, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isWindowFullyCovered(settings, row.occluders), row.covered);
    }
}

// The defaults describe an ordinary opaque window on layer 0, the kind that counts as an occluder,
// so a row spells out just what differs.
WindowListEntry window(std::optional<std::string> owner, CGRect bounds, double layer = 0,
                       std::optional<double> alpha = 1.0) {
    return {std::move(owner), bounds, layer, alpha};
}

TEST(SystemSettingsWindowState, WalksTheWindowListFrontToBack) {
    const DisplayLayout layout = twoScreens();
    const CGRect settings = rect(100, 50, 800, 600);
    const SystemSettingsWindowState visible{rect(100, 250, 800, 600), true};
    const SystemSettingsWindowState covered{rect(100, 250, 800, 600), false};
    // Both entries would hide Settings completely if they were complete; with a single field
    // removed, that field must be the reason they are skipped.
    WindowListEntry noBounds = window("Editor", settings);
    noBounds.bounds.reset();
    WindowListEntry noLayer = window("Editor", settings);
    noLayer.layer.reset();
    struct Case {
        std::string name;
        std::optional<std::vector<WindowListEntry>> windows;
        std::optional<SystemSettingsWindowState> expected;
    };
    // The first Settings window wider than 520 and higher than 360 is the one reported, so 521 ×
    // 361 passes with y = 900 - 50 - 361 = 489. Entries before it may cover it, alone or together,
    // and entries after it are behind it. A Settings window that is too small counts as an
    // occluder too: one spanning x 100 to 600 and an editor from 600 to 900 hide the real one. An
    // occluder needs no owner name.
    const std::vector<Case> cases = {
        {"unreadable list", std::nullopt, std::nullopt},
        {"empty list", std::vector<WindowListEntry>{}, std::nullopt},
        {"alone", std::vector{window("System Settings", settings)}, visible},
        {"older name", std::vector{window("System Preferences", settings)}, visible},
        {"521 × 361 qualifies", std::vector{window("System Settings", rect(100, 50, 521, 361))},
         SystemSettingsWindowState{rect(100, 489, 521, 361), true}},
        {"520 wide does not", std::vector{window("System Settings", rect(100, 50, 520, 600))}, std::nullopt},
        {"360 high does not", std::vector{window("System Settings", rect(100, 50, 800, 360))}, std::nullopt},
        {"covered by a window in front", std::vector{window("Editor", rect(0, 0, 1000, 800)),
                                                     window("System Settings", settings)}, covered},
        {"a small Settings window in front occludes",
         std::vector{window("System Settings", rect(100, 50, 500, 600)), window("Editor", rect(600, 50, 300, 600)),
                     window("System Settings", settings)},
         covered},
        {"a window behind does not cover", std::vector{window("System Settings", settings),
                                                       window("Editor", rect(0, 0, 1000, 800))}, visible},
        {"skipped occluders: no bounds, no layer, layer 25, alpha 0, no width",
         std::vector{noBounds, noLayer, window("Dock", rect(0, 0, 1000, 800), 25),
                     window("Ghost", rect(0, 0, 1000, 800), 0, 0.0), window("Thin", rect(0, 0, 0, 800)),
                     window("System Settings", settings)},
         visible},
        {"absent alpha counts as opaque", std::vector{window("Editor", rect(0, 0, 1000, 800), 0, std::nullopt),
                                                      window("System Settings", settings)}, covered},
        {"two windows covering together", std::vector{window("A", rect(0, 0, 500, 800)),
                                                      window(std::nullopt, rect(500, 0, 500, 800)),
                                                      window("System Settings", settings)}, covered},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // An empty result means no suitable window was found or the list could not be read; a
        // covered window is still reported, with its flag false.
        EXPECT_EQ(SystemSettingsWindowState::find(row.windows, layout), row.expected);
    }
}

}  // namespace
}  // namespace corvane
