#include "ComputerUseMacOS/capture/Screenshot.hpp"

#include <algorithm>

#include "ComputerUseMacOS/capture/Base64.hpp"
#include "ComputerUseMacOS/capture/BoundedPng.hpp"

namespace corvane {

ScreenshotFields screenshotFields(bool includeScreenshot, bool allowed, const std::optional<CapturedImage>& image,
                                  const CGRect& windowBounds, const std::string& permissionMessage) {
    ScreenshotFields fields;
    if (image) fields.screenshotEngine = image->engine;
    std::optional<BoundedPNG> png;
    const bool covered = image && image->image.coveredByOtherWindows;
    if (image && !covered) png = boundedPngData(image->image);
    if (png) {
        const double windowWidth = windowBounds.width();
        const double windowHeight = windowBounds.height();
        fields.screenshot = ScreenshotPayload{base64Encoded(png->data), png->width, png->height,
                                              png->width / std::max(1.0, windowWidth)};
        fields.screenshotStatus = ScreenshotStatus::captured();
        if (windowWidth > 0 && windowHeight > 0) {
            fields.screenshotScale = CGSize{png->width / windowWidth, png->height / windowHeight};
        }
    } else if (covered) {
        fields.screenshotStatus = ScreenshotStatus::failed(screenshotCoveredMessage);
    } else if (includeScreenshot) {
        fields.screenshotStatus =
            ScreenshotStatus::failed(allowed ? std::string(screenshotNoImageMessage) : permissionMessage);
    } else {
        fields.screenshotStatus = ScreenshotStatus::skipped();
    }
    return fields;
}

}  // namespace corvane
