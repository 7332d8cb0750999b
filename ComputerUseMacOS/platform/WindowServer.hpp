#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane {

/// One window dictionary as the window server gives it: keys such as "kCGWindowNumber", "kCGWindowOwnerPID",
/// "kCGWindowLayer", "kCGWindowBounds" (a dictionary with "X", "Y", "Width", "Height"), "kCGWindowAlpha",
/// "kCGWindowSharingState", "kCGWindowIsOnscreen", "kCGWindowName", "kCGWindowOwnerName". Any key may be
/// missing or of another type; readers must check.
using WindowInfo = nlohmann::json;

inline constexpr uint32_t kCGWindowListOptionOnScreenOnly = 1;
inline constexpr uint32_t kCGWindowListOptionIncludingWindow = 8;
inline constexpr uint32_t kCGNullWindowID = 0;

/// The window server's window list.
class WindowServer {
public:
    virtual ~WindowServer() = default;

    /// CGWindowListCopyWindowInfo: the windows in front-to-back order; none when the call fails.
    virtual std::optional<std::vector<WindowInfo>> copyWindowInfo(uint32_t option, uint32_t relativeToWindow) = 0;
};

}  // namespace corvane
