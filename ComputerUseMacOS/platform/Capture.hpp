#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ComputerUseMacOSVocabulary/Geometry.hpp"

namespace corvane {

/// A screen of the display configuration, in the platform's screen order.
struct Screen {
    CGRect frame;
    CGRect visibleFrame;
    double backingScaleFactor = 1.0;
    uint32_t displayNumber = 0;
};

/// A captured window image: 8-bit RGBA, straight alpha, rows top to bottom without padding.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    /// The image is what the screen shows of the window, and other windows cover part of it there: the
    /// window's own pixels could not be had.
    bool coveredByOtherWindows = false;
};

inline constexpr uint32_t kCGWindowImageBoundsIgnoreFraming = 1;
inline constexpr uint32_t kCGWindowImageBestResolution = 8;

/// Screens and window capture.
class Capture {
public:
    virtual ~Capture() = default;

    /// The screens, in the platform's order.
    virtual std::vector<Screen> screens() = 0;
    /// The main screen, when there is one.
    virtual std::optional<Screen> mainScreen() = 0;
    /// CGWindowListCreateImage for one window (null rectangle: the window's own bounds); none when no image.
    virtual std::optional<Bitmap> windowListImage(uint32_t windowId, uint32_t listOption, uint32_t imageOptions) = 0;
    /// The stream-capture engine's shareable window numbers; throws std::runtime_error when the engine fails.
    /// May block for a long time (a hung engine); callers bound it.
    virtual std::vector<uint32_t> shareableWindowIds() = 0;
    /// The stream-capture engine's one-shot image of a window at a pixel size; throws std::runtime_error when
    /// the engine fails. May block for a long time; callers bound it.
    virtual std::optional<Bitmap> captureWindowImage(uint32_t windowId, int width, int height) = 0;
};

}  // namespace corvane
