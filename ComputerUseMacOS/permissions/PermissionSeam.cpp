/*
 * Converts what the window server and screen capture report into the plain values the permission
 * window works with, and finds the running executable and its icon. Window dictionaries are read
 * leniently: a missing or wrongly typed value leaves its field unset and the rest of the list
 * intact. Screen frames go through one vertical flip based on the first screen, while display
 * bounds keep the coordinates they came in.
 */
#include "ComputerUseMacOS/permissions/PermissionSeam.hpp"

#include <unistd.h>

#include <array>
#include <climits>

namespace corvane {
namespace {

// The object check lets a caller pass a nested value of any JSON type, such as bounds that are not
// a dictionary.
std::optional<double> number(const WindowInfo& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// The bottom edge becomes the new origin: with a primary height of 900, a rectangle at y 100 and
// 200 tall has maxY 300 and lands at y 600. Flipping it again restores y 100.
CGRect flipped(const CGRect& rect, double primaryHeight) {
    return {{rect.minX(), primaryHeight - rect.maxY()}, rect.size};
}

}  // namespace

std::string_view settingsPaneURL(PermissionKind kind) {
    return kind == PermissionKind::accessibility
               ? "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"
               : "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
}

WindowListEntry windowListEntry(const WindowInfo& info) {
    WindowListEntry entry;
    // A non-object still yields a blank entry, so the result keeps the list's length and order.
    if (!info.is_object()) return entry;
    if (auto owner = info.find("kCGWindowOwnerName"); owner != info.end() && owner->is_string()) {
        entry.ownerName = owner->get<std::string>();
    }
    if (auto bounds = info.find("kCGWindowBounds"); bounds != info.end()) {
        auto x = number(*bounds, "X"), y = number(*bounds, "Y");
        auto width = number(*bounds, "Width"), height = number(*bounds, "Height");
        if (x && y && width && height) entry.bounds = CGRect{{*x, *y}, {*width, *height}};
    }
    entry.layer = number(info, "kCGWindowLayer");
    entry.alpha = number(info, "kCGWindowAlpha");
    return entry;
}

std::optional<std::vector<WindowListEntry>> settingsWindowListEntries(WindowServer& windowServer) {
    auto list = windowServer.copyWindowInfo(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements,
                                            kCGNullWindowID);
    if (!list) return std::nullopt;
    std::vector<WindowListEntry> entries;
    entries.reserve(list->size());
    for (const WindowInfo& info : *list) entries.push_back(windowListEntry(info));
    return entries;
}

DisplayLayout displayLayout(Capture& capture) {
    DisplayLayout layout;
    const std::vector<Screen> screens = capture.screens();
    if (screens.empty()) return layout;
    const double primaryHeight = screens.front().frame.maxY();
    auto convert = [&](const Screen& screen) {
        return DisplayScreen{flipped(screen.frame, primaryHeight), flipped(screen.visibleFrame, primaryHeight),
                             screen.displayNumber};
    };
    for (const Screen& screen : screens) {
        layout.screens.push_back(convert(screen));
        layout.displayBounds.emplace_back(screen.displayNumber, screen.frame);
    }
    // Flipped on the first screen's height as well, even when the main screen is another one, so
    // its frames stay comparable with those in `screens`.
    if (auto main = capture.mainScreen()) layout.mainScreen = convert(*main);
    return layout;
}

ApplicationIdentity ApplicationIdentity::current() {
    std::array<char, PATH_MAX> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    ApplicationIdentity identity;
    // readlink writes no terminator, so its return value marks the end. On failure it is -1, the
    // path stays empty and the icon path becomes "./resources/AppIcon.png".
    if (length > 0) identity.executablePath.assign(buffer.data(), static_cast<size_t>(length));
    const size_t slash = identity.executablePath.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : identity.executablePath.substr(0, slash);
    identity.iconPath = directory + "/resources/AppIcon.png";
    return identity;
}

}  // namespace corvane
