/*
 * Computes the panel's origin either beside the Settings window or at the bottom centre of a
 * visible frame. Both paths choose a visible frame first and end in the same clamp.
 */
#include "ComputerUseMacOSCore/permissions/DragAssistantPlacement.hpp"

#include <algorithm>
#include <vector>

namespace corvane {

CGPoint DragAssistantPlacement::clampedOrigin(CGPoint origin, CGSize panel, const CGRect& visible) {
    // A panel 390 wide in a frame from 0 to 300 ends at x -100, since the upper bound is applied
    // last.
    origin.x = std::min(std::max(origin.x, visible.minX() + 10), visible.maxX() - panel.width - 10);
    origin.y = std::min(std::max(origin.y, visible.minY() + 10), visible.maxY() - panel.height - 10);
    return origin;
}

CGPoint DragAssistantPlacement::fallbackOrigin(CGSize panel, const std::optional<CGRect>& fallbackVisibleFrame,
                                               const DisplayLayout& layout) {
    CGRect visible = defaultVisibleFrame;
    if (fallbackVisibleFrame) visible = *fallbackVisibleFrame;
    else if (layout.mainScreen) visible = layout.mainScreen->visibleFrame;
    // In the 900 by 700 default frame, a 390 by 92 panel lands at (255, 24).
    const CGPoint origin{visible.minX() + visible.width() / 2 - panel.width / 2, visible.minY() + 24};
    return clampedOrigin(origin, panel, visible);
}

CGPoint DragAssistantPlacement::originNearSettingsWindow(const CGRect& settingsFrame, CGSize panel,
                                                         const DisplayLayout& layout) {
    CGRect visible = defaultVisibleFrame;
    std::vector<CGRect> frames;
    for (const DisplayScreen& screen : layout.screens) frames.push_back(screen.frame);
    // With screens present an index comes back even when nothing overlaps, so the main screen
    // counts only for an empty list.
    if (auto index = largestIntersection(settingsFrame, frames)) visible = layout.screens[*index].visibleFrame;
    else if (layout.mainScreen) visible = layout.mainScreen->visibleFrame;
    const CGPoint origin{settingsFrame.maxX() - panel.width - 18, settingsFrame.minY() + 18};
    return clampedOrigin(origin, panel, visible);
}

}  // namespace corvane
