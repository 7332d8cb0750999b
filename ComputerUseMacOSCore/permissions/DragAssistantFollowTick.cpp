/*
 * Turns the panel's state and the latest sighting of the Settings window into a set of flags,
 * without acting on them itself. Dismissal wins over everything, then a missing panel, then a
 * missing window.
 */
#include "ComputerUseMacOSCore/permissions/DragAssistantFollowTick.hpp"

namespace corvane {

DragAssistantFollowTick::Decision DragAssistantFollowTick::decide(
    const Situation& situation, const std::optional<SystemSettingsWindowState>& state) {
    Decision decision;
    if (situation.dismissed) return decision;
    if (!situation.hasPanel) {
        decision.stopTimer = true;
        return decision;
    }
    if (!state) {
        // A window not seen yet may still appear, so the panel is merely hidden and the following
        // goes on.
        if (situation.hasSeenSettingsWindow) decision.terminate = true;
        else decision.hidePanel = situation.panelVisible;
        return decision;
    }
    decision.markSeen = true;
    if (state->visible) {
        decision.refreshPermissions = true;
        decision.positionAndShow = true;
    } else {
        decision.hidePanel = situation.panelVisible;
    }
    return decision;
}

}  // namespace corvane
