#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "ComputerUseMacOSCore/permissions/PermissionKind.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionStatusSnapshot.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionWindowCopy.hpp"

namespace corvane {

/// What the permission window shows for a status: the header's texts and what stands below the header.
struct PermissionViewState {
    enum class Phase {
        checking,            ///< no status yet: a spinner
        ready,               ///< both granted: the Done button
        missingPermissions,  ///< one card per missing permission
    };

    Phase phase = Phase::checking;
    std::string_view title;
    std::string_view subtitle;
    /// The missing permissions, Accessibility first.
    std::vector<PermissionKind> cards;

    friend bool operator==(const PermissionViewState&, const PermissionViewState&) = default;

    static PermissionViewState forStatus(const std::optional<PermissionStatusSnapshot>& status,
                                         const PermissionWindowCopy& copy);
};

}  // namespace corvane
