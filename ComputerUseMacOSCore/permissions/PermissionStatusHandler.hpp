#pragma once

#include <optional>

#include "ComputerUseMacOSCore/permissions/PermissionKind.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionStatusSnapshot.hpp"

namespace corvane {

/// Whether the snapshot grants that permission.
bool isGranted(const PermissionStatusSnapshot& snapshot, PermissionKind kind);

/// What the permission window does with a new status snapshot. The window controller carries the decision
/// out in the order of the fields.
struct PermissionStatusHandler {
    /// The window controller's state when the snapshot arrives.
    struct Situation {
        std::optional<PermissionKind> initialPermission;
        bool terminateWhenDragAssistantCloses = false;
        /// The permission of the open drag assistant; none when no assistant is open.
        std::optional<PermissionKind> dragAssistantPermission;
        /// What the view shows; none while it is still checking.
        std::optional<PermissionStatusSnapshot> viewStatus;
    };

    struct Decision {
        /// Forget the open assistant, close it and run its close callback (which may terminate).
        bool dismissAssistantAndRunOnClose = false;
        /// Forget the permission no assistant is open for.
        bool clearAssistantPermission = false;
        bool terminate = false;
        /// Close the open assistant, forgetting it and its permission (no close callback).
        bool closeAssistant = false;
        /// Store the snapshot in the view and rebuild it.
        bool rebuildView = false;
        friend bool operator==(const Decision&, const Decision&) = default;
    };

    static Decision decide(const Situation& situation, const PermissionStatusSnapshot& snapshot);
};

}  // namespace corvane
