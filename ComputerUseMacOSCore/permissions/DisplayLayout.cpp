/*
 * Converts window rectangles between window-server coordinates, where y grows downward, and
 * framework coordinates, where y grows upward. The conversion to framework coordinates first picks
 * a screen by overlap area, then flips y relative to that screen and its display. The opposite
 * conversion measures from the top edge of the first screen, so the order of the screen list
 * matters.
 */
#include "ComputerUseMacOSCore/permissions/DisplayLayout.hpp"

#include <algorithm>

namespace corvane {

double intersectionArea(const CGRect& a, const CGRect& b) {
    const double width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    const double height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    // Both extents are tested before multiplying, because two negative ones would give a positive
    // area. The negated form also turns NaN into 0.
    if (!(width > 0) || !(height > 0)) return 0;
    return width * height;
}

std::optional<size_t> largestIntersection(const CGRect& rect, const std::vector<CGRect>& candidates) {
    if (candidates.empty()) return std::nullopt;
    size_t best = 0;
    double bestArea = intersectionArea(rect, candidates[0]);
    for (size_t i = 1; i < candidates.size(); ++i) {
        const double area = intersectionArea(rect, candidates[i]);
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

std::optional<CGRect> DisplayLayout::boundsOfDisplay(uint32_t displayNumber) const {
    for (const auto& [number, bounds] : displayBounds) {
        if (number == displayNumber) return bounds;
    }
    return std::nullopt;
}

CGRect DisplayLayout::cgDisplayBounds(const DisplayScreen& screen) const {
    if (screen.screenNumber) {
        if (auto bounds = boundsOfDisplay(*screen.screenNumber)) return *bounds;
    }
    return screen.frame;
}

CGRect DisplayLayout::appKitFrameForCGWindowFrame(const CGRect& rect) const {
    // One entry per screen in the same order, so the winning index is valid for both lists.
    std::vector<CGRect> bounds;
    for (const DisplayScreen& screen : screens) bounds.push_back(cgDisplayBounds(screen));
    const auto index = largestIntersection(rect, bounds);
    if (!index) return rect;
    const DisplayScreen& screen = screens[*index];
    if (!screen.screenNumber) return rect;
    const auto display = boundsOfDisplay(*screen.screenNumber);
    if (!display) return rect;
    CGRect result = rect;
    // The distance from the display's top becomes a distance below the screen's top edge, less the
    // height to reach the bottom edge. With a screen top of 900, a display at 0 and a rectangle at
    // y 100 of height 200, y becomes 600.
    result.origin.y = screen.frame.maxY() - (rect.minY() - display->minY()) - rect.height();
    return result;
}

CGRect DisplayLayout::topLeftFrameForAppKitFrame(const CGRect& rect) const {
    if (screens.empty()) return rect;
    CGRect result = rect;
    result.origin.y = screens.front().frame.maxY() - rect.maxY();
    return result;
}

}  // namespace corvane
