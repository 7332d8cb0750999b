#pragma once

#include <optional>
#include <utility>

#include "ComputerUseMacOS/platform/simulated/DesktopState.hpp"

namespace corvane::simulated {

/// The simulated desktop's earlier window drawing, kept for the rendering benchmark's comparison: each framed
/// element a filled rectangle in the colour of its role with a border, the focused element outlined, no text.
class WireframeRenderer {
public:
    explicit WireframeRenderer(const DesktopState& state) : s_(state) {}

    /// The window's image at its screen's backing scale, or at a given pixel size; none when the window is not
    /// on screen or has no area.
    std::optional<Bitmap> render(uint32_t windowNumber, std::optional<std::pair<int, int>> pixelSize) const;

    /// The backing scale of the first screen that intersects the bounds, else of the main screen, else 2.
    double backingScale(const CGRect& bounds) const;

private:
    const DesktopState& s_;
};

}  // namespace corvane::simulated
