// Whether windows above hide part of a window that the screen shows, on literal frames.

#include <gtest/gtest.h>

#include "ComputerUseMacOS/platform/native/X11WindowCapture.hpp"

namespace corvane {
namespace {

TEST(X11WindowCapture, AWindowIsCoveredWhereAFrameAboveOverlapsItsPartOnTheScreen) {
    const PixelRect screen{0, 0, 1600, 1000};
    const PixelRect window{100, 80, 400, 300};
    struct Case {
        const char* name;
        PixelRect window;
        std::vector<PixelRect> above;
        bool covered;
    };
    const Case cases[] = {
        {"nothing above", window, {}, false},
        {"the same frame above", window, {window}, true},
        {"one pixel of overlap at the bottom right corner", window, {{499, 379, 50, 50}}, true},
        {"touching the right edge only", window, {{500, 80, 100, 300}}, false},
        {"touching the bottom edge only", window, {{100, 380, 400, 10}}, false},
        {"elsewhere, and one overlapping among them", window, {{0, 0, 50, 50}, {1000, 600, 100, 100}, {90, 70, 20, 20}},
         true},
        {"a frame above over the window's part off the screen", {-200, 80, 400, 300}, {{-200, 80, 150, 300}}, false},
        {"over the part that is on the screen", {-200, 80, 400, 300}, {{0, 80, 10, 10}}, true},
        {"a window entirely off the screen", {1700, 80, 400, 300}, {{1700, 80, 400, 300}}, false},
        {"an empty frame above", window, {{200, 200, 0, 0}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isCovered(c.window, screen, c.above), c.covered);
    }
}

}  // namespace
}  // namespace corvane
