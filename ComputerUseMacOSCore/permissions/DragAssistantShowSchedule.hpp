#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane {

/// The attempts to show the drag assistant after it was created: System Settings may take a moment to open
/// its window, so the assistant looks for it eight times within 2.5 seconds.
struct DragAssistantShowSchedule {
    static constexpr std::array<double, 8> delaysSeconds{0.12, 0.25, 0.4, 0.65, 0.95, 1.35, 1.8, 2.5};

    enum class Attempt {
        nothing,
        showNearSettingsWindow,
        /// The last attempt found no Settings window but System Settings is frontmost.
        showAtFallback,
    };

    /// What attempt `index` (0 to 7) does.
    static Attempt attempt(size_t index, bool dismissed, bool panelVisible, bool settingsWindowFound,
                           const std::optional<std::string_view>& frontmostBundleIdentifier);
};

}  // namespace corvane
