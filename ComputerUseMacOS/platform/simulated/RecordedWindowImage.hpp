#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ComputerUseMacOS/platform/Capture.hpp"
#include "ComputerUseMacOS/platform/simulated/DesktopState.hpp"

namespace corvane::simulated {

/// The pixels a recording captured of a window, and how every element of the window looked when the scene was
/// loaded. A replay shows the pixels, and draws over them only the elements that have changed since: the
/// recorded picture is what the application drew, which the desktop's own drawing only approximates.
class RecordedWindowImage {
public:
    /// The PNG file's pixels; throws std::runtime_error saying why the file cannot be used.
    static Bitmap readPng(const std::string& path);

    /// Remembers the look of the window's elements as the state has them now.
    RecordedWindowImage(Bitmap pixels, const DesktopState& state, uint64_t window);

    const Bitmap& pixels() const { return pixels_; }
    /// The elements of the window, as it is now, that no longer look as they were recorded (their values,
    /// frames or children changed, or they were added since), and the elements whose children were removed.
    std::unordered_set<uint64_t> changedElements(const DesktopState& state, uint64_t window) const;
    /// The application's focused element when the scene was loaded.
    uint64_t recordedFocus() const { return focus_; }

private:
    struct Look {
        std::map<std::string, StoredValue, std::less<>> attributes;
        std::optional<CGRect> frame;
        std::vector<uint64_t> children;
        bool attached = true;
    };
    bool differs(const SimElement& e, const Look& look) const;

    Bitmap pixels_;
    std::unordered_map<uint64_t, Look> looks_;
    uint64_t focus_ = 0;
};

}  // namespace corvane::simulated
