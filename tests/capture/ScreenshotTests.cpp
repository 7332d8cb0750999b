#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComputerUseMacOS/capture/Base64.hpp"
#include "ComputerUseMacOS/capture/Screenshot.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"

namespace corvane {
namespace {

TEST(Base64, StandardAlphabetWithPaddingAndNoLineBreaks) {
    // The last case yields the 6-bit values 62, 63, 62, 63, which shows "+" and "/" and not the
    // URL variant of the alphabet.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64Encoded({reinterpret_cast<const uint8_t*>(plain.data()), plain.size()}), encoded) << plain;
    }
    const std::vector<uint8_t> long_(1000, 0);
    const std::string text = base64Encoded(long_);
    // 1000 bytes make 334 groups of three, the last one padded, and 334 × 4 = 1336.
    EXPECT_EQ(text.size(), 1336u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

/// The wording of a capture that was not granted is the backend's; these tests take the simulated desktop's.
const std::string& permissionMessage = SimulatedDesktop::description().messages.screenCapturePermission;

// The buffer holds exactly width × height × 4 bytes, which the encoder needs to accept the image.
CapturedImage image(int width, int height, std::string engine = "cgWindowList") {
    return {Bitmap{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, 255)},
            std::move(engine)};
}

CapturedImage coveredImage() {
    CapturedImage covered = image(10, 10);
    covered.image.coveredByOtherWindows = true;
    return covered;
}

TEST(ScreenshotFields, CapturedImageGivesPayloadScaleAndEngine) {
    const auto fields = screenshotFields(true, true, image(200, 100, "screenCaptureKit"), CGRect{{5, 5}, {100, 40}},
                                         permissionMessage);
    ASSERT_TRUE(fields.screenshot);
    EXPECT_EQ(fields.screenshot->width, 200);
    EXPECT_EQ(fields.screenshot->height, 100);
    EXPECT_DOUBLE_EQ(fields.screenshot->scale, 2.0);
    EXPECT_EQ(fields.screenshot->data.substr(0, 8), "iVBORw0K");  // the PNG signature in Base64
    EXPECT_EQ(fields.screenshotStatus, ScreenshotStatus::captured());
    EXPECT_EQ(fields.screenshotScale, (CGSize{2.0, 2.5}));
    EXPECT_EQ(fields.screenshotEngine, "screenCaptureKit");
}

TEST(ScreenshotFields, WindowWithoutWidthKeepsScaleOne) {
    const auto fields = screenshotFields(true, true, image(30, 20), CGRect{{0, 0}, {0, 40}}, permissionMessage);
    ASSERT_TRUE(fields.screenshot);
    EXPECT_DOUBLE_EQ(fields.screenshot->scale, 30.0);  // PNG width / 1
    EXPECT_EQ(fields.screenshotScale, (CGSize{1.0, 1.0}));
}

TEST(ScreenshotFields, MissingImagesFailOrSkipWithTheirMessages) {
    const CGRect window{{0, 0}, {100, 100}};
    struct Case {
        const char* name;
        bool include;
        bool allowed;
        std::optional<CapturedImage> image;
        ScreenshotStatus status;
        std::optional<std::string> engine;
    };
    const Case cases[] = {
        {"not requested", false, false, std::nullopt, ScreenshotStatus::skipped(), std::nullopt},
        {"permission missing", true, false, std::nullopt,
         ScreenshotStatus::failed("Screen Recording permission is required for Corvane Computer Use; grant "
                                  "permission or pass --no-screenshot to inspect accessibility state only."),
         std::nullopt},
        {"no image", true, true, std::nullopt,
         ScreenshotStatus::failed("window screenshot capture returned no image; retry with --no-screenshot if "
                                  "accessibility state is sufficient."),
         std::nullopt},
        {"image that cannot be encoded keeps its engine", true, true,
         CapturedImage{Bitmap{3, 3, {}}, "cgWindowList"}, ScreenshotStatus::failed(screenshotNoImageMessage),
         "cgWindowList"},
        {"image in which other windows cover the window", true, true, coveredImage(),
         ScreenshotStatus::failed("window screenshot would show other windows covering this one, and its own "
                                  "pixels could not be read; bring the window to the front, or retry with "
                                  "--no-screenshot if accessibility state is sufficient."),
         "cgWindowList"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fields = screenshotFields(c.include, c.allowed, c.image, window, permissionMessage);
        EXPECT_FALSE(fields.screenshot);
        EXPECT_EQ(fields.screenshotStatus, c.status);
        EXPECT_EQ(fields.screenshotScale, (CGSize{1.0, 1.0}));
        EXPECT_EQ(fields.screenshotEngine, c.engine);
    }
}

}  // namespace
}  // namespace corvane
