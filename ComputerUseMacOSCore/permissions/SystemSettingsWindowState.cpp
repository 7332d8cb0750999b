/*
 * Scans the window list front to back, collecting the bounds of windows that may hide others,
 * until it meets a large enough Settings window. isWindowFullyCovered then decides that window's
 * visibility from the bounds collected so far.
 */
#include "ComputerUseMacOSCore/permissions/SystemSettingsWindowState.hpp"

#include "ComputerUseMacOSCore/permissions/WindowCoverage.hpp"

namespace corvane {
namespace {

bool isSettingsOwner(const std::optional<std::string>& ownerName) {
    return ownerName && (*ownerName == "System Settings" || *ownerName == "System Preferences");
}

}  // namespace

std::optional<SystemSettingsWindowState> SystemSettingsWindowState::find(
    const std::optional<std::vector<WindowListEntry>>& windows, const DisplayLayout& layout) {
    if (!windows) return std::nullopt;
    std::vector<CGRect> occluders;
    for (const WindowListEntry& window : *windows) {
        // A missing layer also differs from 0.0, so such an entry is skipped, whereas a missing
        // alpha passes the next test.
        if (!window.bounds || window.layer != 0.0) continue;
        if (window.alpha && !(*window.alpha > 0)) continue;
        const CGRect& bounds = *window.bounds;
        if (!(bounds.width() > 0) || !(bounds.height() > 0)) continue;
        if (isSettingsOwner(window.ownerName) && bounds.width() > 520 && bounds.height() > 360) {
            // Coverage is tested in window-server coordinates, like the occluders; only the
            // returned frame is converted.
            return SystemSettingsWindowState{layout.appKitFrameForCGWindowFrame(bounds),
                                             !isWindowFullyCovered(bounds, occluders)};
        }
        // A Settings window too small to be returned counts as an occluder too.
        occluders.push_back(bounds);
    }
    return std::nullopt;
}

}  // namespace corvane
