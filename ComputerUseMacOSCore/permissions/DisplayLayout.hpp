#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ComputerUseMacOSVocabulary/Geometry.hpp"

namespace corvane {

/// A screen as the application framework reports it: frames with a bottom-left origin on the primary
/// screen, and the number of the display it shows, when known.
struct DisplayScreen {
    CGRect frame;
    CGRect visibleFrame;
    std::optional<uint32_t> screenNumber;
    friend bool operator==(const DisplayScreen&, const DisplayScreen&) = default;
};

/// The display configuration seen from both sides: the framework's screens (bottom-left origin) and the
/// window server's display bounds (top-left origin, the coordinates of window lists).
struct DisplayLayout {
    std::vector<DisplayScreen> screens;
    std::optional<DisplayScreen> mainScreen;
    /// Display number and its bounds in window-server coordinates.
    std::vector<std::pair<uint32_t, CGRect>> displayBounds;

    std::optional<CGRect> boundsOfDisplay(uint32_t displayNumber) const;
    /// The bounds of the display the screen shows; the screen's frame when its number is missing or unknown.
    CGRect cgDisplayBounds(const DisplayScreen& screen) const;
    /// A window-server window rectangle in framework coordinates, through the screen it overlaps most; the
    /// rectangle itself when there are no screens or that screen has no display bounds.
    CGRect appKitFrameForCGWindowFrame(const CGRect& rect) const;
    /// A framework rectangle in top-left coordinates of the first screen (the one at the origin), where a
    /// window system with a top-left origin places it; the rectangle itself when there are no screens.
    CGRect topLeftFrameForAppKitFrame(const CGRect& rect) const;
};

/// The area two rectangles share; 0 when they do not overlap.
double intersectionArea(const CGRect& a, const CGRect& b);

/// The index of the candidate sharing the largest area with `rect`: the first candidate unless a later one
/// shares strictly more. None when there are no candidates.
std::optional<size_t> largestIntersection(const CGRect& rect, const std::vector<CGRect>& candidates);

}  // namespace corvane
