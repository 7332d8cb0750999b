#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "ComputerUseMacOS/capture/BlockingAsync.hpp"
#include "ComputerUseMacOS/capture/CapturedImage.hpp"
#include "ComputerUseMacOS/platform/Capture.hpp"

namespace corvane {

/// Captures one window-server window's image, through the stream engine when the environment enables it and
/// else through the window-list image call.
class WindowImageCapture {
public:
    /// Enables the stream engine when its value is exactly "1".
    static constexpr const char* streamEngineVariable = "VANTOR_COMPUTER_USE_SCK_SCREENSHOTS";
    static constexpr std::chrono::duration<double> streamEngineTimeout{3.0};
    /// The engine name of an image from the window-list image call; a backend names its own call in its place.
    static constexpr const char* windowListEngine = "cgWindowList";

    /// The window's image, or none. With the stream engine enabled, it is tried first for at most
    /// `streamTimeout` of real time; its errors, its time-out and an empty answer fall back silently to the
    /// window-list image. While an earlier stream capture of `lane` is still hung, the stream engine is not
    /// tried at all, so a hung engine holds one thread, not one per request. Never throws.
    static std::optional<CapturedImage> captureImage(
        Capture& capture, uint32_t windowId, const CGRect& bounds,
        std::chrono::duration<double> streamTimeout = streamEngineTimeout, BlockingAsync::Lane& lane = streamLane());

    /// The process's one stream-capture lane: the engine is a service of the system, shared by every window.
    static BlockingAsync::Lane& streamLane();

    /// The stream engine's image of the window at the backing scale of its screen; none when the engine does
    /// not list the window or returns no image. Throws what the engine throws. Blocks as long as the engine.
    static std::optional<Bitmap> captureImageWithScreenCaptureKit(Capture& capture, uint32_t windowId,
                                                                  const CGRect& bounds);

    /// The backing scale of the first screen that intersects the bounds; else of the main screen; else 2.0.
    static double backingScale(Capture& capture, const CGRect& bounds);
};

}  // namespace corvane
