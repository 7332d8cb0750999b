#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ComputerUseMacOS/platform/Platform.hpp"
#include "ComputerUseMacOSCore/permissions/DisplayLayout.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionKind.hpp"
#include "ComputerUseMacOSCore/permissions/SystemSettingsWindowState.hpp"

namespace corvane {

inline constexpr uint32_t kCGWindowListExcludeDesktopElements = 16;

/// The platform's documented deep links to the two Privacy & Security panes of System Settings.
std::string_view settingsPaneURL(PermissionKind kind);

/// The on-screen windows without desktop elements, front to back, reduced to what the drag assistant reads;
/// none when the list cannot be read.
std::optional<std::vector<WindowListEntry>> settingsWindowListEntries(WindowServer& windowServer);
/// One window dictionary reduced the same way: bounds only when X, Y, Width and Height are all numbers.
WindowListEntry windowListEntry(const WindowInfo& info);

/// The seam's screens as the framework reports them. The seam gives frames with a top-left origin (window-list
/// coordinates): they are the display bounds, and the framework frames are them flipped on the first screen.
DisplayLayout displayLayout(Capture& capture);

/// This program as the permission window shows and drags it.
struct ApplicationIdentity {
    std::string executablePath;  ///< the file the tile drags (its file URL and its path)
    std::string iconPath;        ///< the application's icon, shipped next to the executable
    static ApplicationIdentity current();
};

}  // namespace corvane
