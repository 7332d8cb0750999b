#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ComputerUseMacOSCore/permissions/DisplayLayout.hpp"
#include "ComputerUseMacOSVocabulary/Geometry.hpp"

namespace corvane {

/// The parts of one window-list entry the drag assistant reads; a value missing or of the wrong type in the
/// window server's dictionary is none here.
struct WindowListEntry {
    std::optional<std::string> ownerName;
    std::optional<CGRect> bounds;  ///< window-server coordinates
    std::optional<double> layer;
    std::optional<double> alpha;
};

/// The frontmost System Settings window large enough to hold a privacy list, and whether any part of it is
/// uncovered by the windows in front of it.
struct SystemSettingsWindowState {
    CGRect frame;  ///< framework coordinates (bottom-left origin)
    bool visible = false;
    friend bool operator==(const SystemSettingsWindowState&, const SystemSettingsWindowState&) = default;

    /// Walks the on-screen windows front to back. None for an unreadable or empty list and when no Settings
    /// window larger than 520 × 360 is listed.
    static std::optional<SystemSettingsWindowState> find(const std::optional<std::vector<WindowListEntry>>& windows,
                                                         const DisplayLayout& layout);
};

}  // namespace corvane
