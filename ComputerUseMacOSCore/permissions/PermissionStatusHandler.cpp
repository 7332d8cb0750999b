/*
 * Compares a new permission snapshot with the window's state and returns flags for the controller
 * to carry out. A granted initial permission ends the decision early; otherwise closing the
 * assistant and rebuilding the view are decided independently.
 */
#include "ComputerUseMacOSCore/permissions/PermissionStatusHandler.hpp"

namespace corvane {

bool isGranted(const PermissionStatusSnapshot& snapshot, PermissionKind kind) {
    return kind == PermissionKind::accessibility ? snapshot.accessibilityGranted : snapshot.screenshotsGranted;
}

PermissionStatusHandler::Decision PermissionStatusHandler::decide(const Situation& situation,
                                                                  const PermissionStatusSnapshot& snapshot) {
    Decision decision;
    if (situation.initialPermission && isGranted(snapshot, *situation.initialPermission)) {
        // Single-permission mode has done its job: the assistant's close callback ends the application, or,
        // with no assistant open, the application ends here.
        if (situation.dragAssistantPermission) {
            // Termination is not requested here, as the close callback takes care of it.
            decision.dismissAssistantAndRunOnClose = true;
        } else {
            decision.clearAssistantPermission = true;
            decision.terminate = situation.terminateWhenDragAssistantCloses;
        }
        return decision;
    }
    const bool bothGranted = snapshot.accessibilityGranted && snapshot.screenshotsGranted;
    // The assistant also closes when its own permission is granted while the other is still
    // missing.
    if (situation.dragAssistantPermission &&
        (bothGranted || isGranted(snapshot, *situation.dragAssistantPermission))) {
        decision.closeAssistant = true;
    }
    // An unchanged snapshot causes no rebuild, but a view still checking has nothing to compare
    // and is always rebuilt.
    decision.rebuildView = !situation.viewStatus || *situation.viewStatus != snapshot;
    return decision;
}

}  // namespace corvane
