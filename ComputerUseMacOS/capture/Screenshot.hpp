#pragma once

#include <optional>
#include <string>

#include "ComputerUseMacOS/capture/CapturedImage.hpp"
#include "ComputerUseMacOSVocabulary/Geometry.hpp"

namespace corvane {

/// The image of a snapshot.
struct ScreenshotPayload {
    std::string data;  // PNG bytes, standard Base64 without line breaks
    int width = 0;     // PNG pixels
    int height = 0;
    double scale = 1;  // PNG width / max(1, window width in points)
};

/// Whether a snapshot has its screenshot, did not ask for one, or failed to get one (with the reason).
struct ScreenshotStatus {
    enum class State { captured, skipped, failed };

    static ScreenshotStatus captured() { return {State::captured, {}}; }
    static ScreenshotStatus skipped() { return {State::skipped, {}}; }
    static ScreenshotStatus failed(std::string message) { return {State::failed, std::move(message)}; }

    State state = State::skipped;
    std::string message;  // only for `failed`

    friend bool operator==(const ScreenshotStatus&, const ScreenshotStatus&) = default;
};

/// The screenshot fields of a snapshot.
struct ScreenshotFields {
    std::optional<ScreenshotPayload> screenshot;
    ScreenshotStatus screenshotStatus;
    CGSize screenshotScale{1.0, 1.0};  // PNG pixels per window point, horizontally and vertically
    std::optional<std::string> screenshotEngine;
};

inline constexpr const char* screenshotNoImageMessage =
    "window screenshot capture returned no image; retry with --no-screenshot if accessibility state is "
    "sufficient.";
inline constexpr const char* screenshotCoveredMessage =
    "window screenshot would show other windows covering this one, and its own pixels could not be read; bring "
    "the window to the front, or retry with --no-screenshot if accessibility state is sufficient.";

/// Encodes a captured image into the snapshot's fields. `includeScreenshot`: the request wants one;
/// `allowed`: screen capture was granted (so a capture was attempted); `image`: what the capture gave;
/// `permissionMessage`: the backend's wording of a capture not granted.
/// Never fails: a missing image or a failed encoding becomes status `failed` with the matching message, and so
/// does an image in which other windows cover the window (it is not given: it would show them as the window).
ScreenshotFields screenshotFields(bool includeScreenshot, bool allowed, const std::optional<CapturedImage>& image,
                                  const CGRect& windowBounds, const std::string& permissionMessage);

}  // namespace corvane
