#pragma once

#include <optional>
#include <utility>

#include "ComputerUseMacOS/platform/simulated/DesktopState.hpp"

namespace corvane::simulated {

/// Draws a window as its application would: a title bar with the window's title, then every element by its
/// role (controls with their titles, values, placeholders and states, text in the window fonts), each clipped
/// by its ancestors, menus on top and the focused element ringed, so a screenshot shows what the tree
/// describes and a vision model can read it.
class WindowRenderer {
public:
    /// `now` is the desktop's virtual time, which decides whether an element that is disabled for a while
    /// still is.
    WindowRenderer(const DesktopState& state, double now) : s_(state), now_(now) {}

    /// The window's image at its screen's backing scale, or at a given pixel size; none when the window is not
    /// on screen or has no area.
    std::optional<Bitmap> render(uint32_t windowNumber, std::optional<std::pair<int, int>> pixelSize) const;

    /// The backing scale of the first screen that intersects the bounds, else of the main screen, else 2.
    double backingScale(const CGRect& bounds) const;

private:
    bool enabled(const SimElement& e) const;

    const DesktopState& s_;
    double now_;
};

}  // namespace corvane::simulated
