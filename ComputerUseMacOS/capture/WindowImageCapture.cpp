#include "ComputerUseMacOS/capture/WindowImageCapture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string_view>

#include "ComputerUseMacOS/capture/BitmapScaling.hpp"

namespace corvane {
namespace {

constexpr uint32_t kCGWindowListOptionIncludingWindow = 8;

bool streamEngineEnabled() {
    const char* value = std::getenv(WindowImageCapture::streamEngineVariable);
    return value != nullptr && std::string_view(value) == "1";
}

/// ceil(points × scale), at least 1, and never beyond what an int holds (bounds come from another process).
int pixelExtent(double points, double scale) {
    const double pixels = std::ceil(points * scale);
    if (!(pixels >= 1)) return 1;
    return static_cast<int>(std::min(pixels, static_cast<double>(std::numeric_limits<int>::max())));
}

}  // namespace

double WindowImageCapture::backingScale(Capture& capture, const CGRect& bounds) {
    for (const Screen& screen : capture.screens()) {
        if (screen.frame.intersects(bounds)) return screen.backingScaleFactor;
    }
    if (auto main = capture.mainScreen()) return main->backingScaleFactor;
    return 2.0;
}

std::optional<Bitmap> WindowImageCapture::captureImageWithScreenCaptureKit(Capture& capture, uint32_t windowId,
                                                                           const CGRect& bounds) {
    const std::vector<uint32_t> shareable = capture.shareableWindowIds();
    if (std::find(shareable.begin(), shareable.end(), windowId) == shareable.end()) return std::nullopt;
    const double scale = backingScale(capture, bounds);
    return capture.captureWindowImage(windowId, pixelExtent(bounds.width(), scale),
                                      pixelExtent(bounds.height(), scale));
}

BlockingAsync::Lane& WindowImageCapture::streamLane() {
    static BlockingAsync::Lane lane;
    return lane;
}

std::optional<CapturedImage> WindowImageCapture::captureImage(Capture& capture, uint32_t windowId,
                                                              const CGRect& bounds,
                                                              std::chrono::duration<double> streamTimeout,
                                                              BlockingAsync::Lane& lane) {
    if (streamEngineEnabled()) {
        try {
            // The platform's capture object lives as long as the process, so a late worker may still use it.
            auto finished = BlockingAsync::run(lane, streamTimeout, [&capture, windowId, bounds](std::stop_token) {
                return captureImageWithScreenCaptureKit(capture, windowId, bounds);
            });
            // A time-out (nothing finished), or an earlier capture still hung, falls back like a failure.
            if (finished && *finished && isWellFormed(**finished)) {
                return CapturedImage{std::move(**finished), "screenCaptureKit"};
            }
        } catch (...) {
            // Any failure of the stream engine falls back to the window-list image.
        }
    }
    try {
        auto image = capture.windowListImage(windowId, kCGWindowListOptionIncludingWindow,
                                             kCGWindowImageBoundsIgnoreFraming | kCGWindowImageBestResolution);
        if (image && isWellFormed(*image)) return CapturedImage{std::move(*image), windowListEngine};
    } catch (...) {
        // The window-list call has no failure of its own but "no image".
    }
    return std::nullopt;
}

}  // namespace corvane
