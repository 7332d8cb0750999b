#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ComputerUseMacOS/capture/CapturedImage.hpp"
#include "ComputerUseMacOS/platform/WindowServer.hpp"

namespace corvane {

/// A window-server window of the application that may be observed.
struct WindowCandidate {
    uint32_t windowId = 0;
    int64_t layer = 0;  ///< 0 is a normal application window
    CGRect bounds;      ///< global screen points, top-left origin
    std::optional<std::string> title;
    double alpha = 1.0;
    bool isOnScreen = true;
    std::optional<int64_t> sharingState;

    /// The area, then in decreasing weight: layer 0, a title, on screen, opaque.
    int64_t score() const;
};

/// The window chosen for a snapshot.
struct WindowCapture {
    using ImageCapture = std::function<std::optional<CapturedImage>(uint32_t windowId, const CGRect& bounds)>;

    uint32_t windowId = 0;
    int64_t layer = 0;
    CGRect bounds;
    std::optional<std::string> title;
    std::optional<CapturedImage> image;

    /// The process's on-screen windows that are at least 48 points wide and high, visible (alpha above 0.01)
    /// and shareable, highest score first (ties keep the window-list order). Never fails.
    static std::vector<WindowCandidate> candidates(WindowServer& windowServer, int32_t pid);

    /// With a window id: that window (any layer). With a window index: that position among the layer-0
    /// candidates. Otherwise the best-scoring candidate, those titled `titleHint` first. The image comes
    /// from `captureImage` when `capture` is true. Nothing when no candidate fits.
    static std::optional<WindowCapture> resolve(const std::vector<WindowCandidate>& candidates,
                                                const std::optional<std::string>& titleHint,
                                                std::optional<uint32_t> windowId, std::optional<int64_t> windowIndex,
                                                bool capture, const ImageCapture& captureImage);
};

}  // namespace corvane
