/*
 * Decides what a single scheduled attempt does from the state at that moment. A found Settings
 * window is used at once, while the fallback position is held back for the last attempt.
 */
#include "ComputerUseMacOSCore/permissions/DragAssistantShowSchedule.hpp"

namespace corvane {

DragAssistantShowSchedule::Attempt DragAssistantShowSchedule::attempt(
    size_t index, bool dismissed, bool panelVisible, bool settingsWindowFound,
    const std::optional<std::string_view>& frontmostBundleIdentifier) {
    if (dismissed || panelVisible) return Attempt::nothing;
    if (settingsWindowFound) return Attempt::showNearSettingsWindow;
    // With eight delays, indexes 0 to 6 stop here and index 7 goes on.
    if (index + 1 != delaysSeconds.size()) return Attempt::nothing;
    if (frontmostBundleIdentifier &&
        (*frontmostBundleIdentifier == "com.apple.systempreferences" ||
         *frontmostBundleIdentifier == "com.apple.SystemSettings")) {
        return Attempt::showAtFallback;
    }
    return Attempt::nothing;
}

}  // namespace corvane
