/*
 * Checks the pictures and window lists a simulated desktop returns to capture calls, for a loaded
 * scene and for inline ones that disturb an engine. One test verifies image sizes, sample pixels
 * and listed windows; the other verifies that an engine without an image gives an empty result,
 * while a failing or hanging one throws.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "tests/simulated/SimulatedTestSupport.hpp"

namespace corvane {
namespace {

// Rows are packed at four bytes per pixel: (200, 104) in a 1000-wide image starts at byte (104 *
// 1000 + 200) * 4 = 416800. Bounds are not checked, so the buffer size is asserted before the
// first call.
std::array<uint8_t, 4> pixel(const Bitmap& b, double x, double y) {
    const size_t at = (static_cast<size_t>(y) * b.width + static_cast<size_t>(x)) * 4;
    return {b.rgba[at], b.rgba[at + 1], b.rgba[at + 2], b.rgba[at + 3]};
}

TEST(SimulatedCapture, WindowsRenderAtTheirScreensBackingScale) {
    auto desktop = testing::loadSimulatedScene("input.json");
    auto image = desktop->windowListImage(100, kCGWindowListOptionIncludingWindow,
                                          kCGWindowImageBoundsIgnoreFraming | kCGWindowImageBestResolution);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1000);
    EXPECT_EQ(image->height, 800);
    ASSERT_EQ(image->rgba.size(), 1000u * 800u * 4u);
    const auto fieldInside = pixel(*image, 2 * 100, 2 * 52);     // the focused text field: white inside
    const auto fieldEdge = pixel(*image, 2 * 100, 2 * 39);       // and ringed in blue
    const auto background = pixel(*image, 2 * 480, 2 * 380);
    EXPECT_EQ(fieldInside, (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_GT(fieldEdge[2], fieldEdge[0] + 60);
    EXPECT_NE(background, fieldInside);

    auto scaled = desktop->captureWindowImage(100, 250, 200);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width, 250);
    EXPECT_EQ(scaled->height, 200);
    EXPECT_FALSE(desktop->windowListImage(4242, 8, 9));
    EXPECT_EQ(desktop->shareableWindowIds(), (std::vector<uint32_t>{100, 200, 201, 300}));
    ASSERT_TRUE(desktop->mainScreen());
    EXPECT_EQ(desktop->mainScreen()->backingScaleFactor, 2.0);
}

TEST(SimulatedCapture, EnginesThatReturnNothingFailOrHang) {
    // Window 5 exists here, so the empty results come from the capture settings and not from an
    // unknown number.
    auto none = SimulatedDesktop::fromSceneText(R"({"capture": {"windowList": "noImage", "screenCaptureKit": "noImage"},
        "applications": [{"pid": 1, "windows": [{"windowNumber": 5, "frame": [0, 0, 100, 100]}]}]})", "none");
    EXPECT_FALSE(none->windowListImage(5, 8, 9));
    EXPECT_FALSE(none->captureWindowImage(5, 100, 100));
    auto failing = SimulatedDesktop::fromSceneText(R"({"capture": {"screenCaptureKit": "fails"}})", "fails");
    EXPECT_THROW(failing->shareableWindowIds(), std::runtime_error);
    auto hanging = SimulatedDesktop::fromSceneText(R"({"capture": {"screenCaptureKit": "hangs", "hangSeconds": 0.05}})", "hangs");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(hanging->shareableWindowIds(), std::runtime_error);
    // Only a lower bound, 0.05 s = 50 ms, so a slow machine cannot fail it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace corvane
