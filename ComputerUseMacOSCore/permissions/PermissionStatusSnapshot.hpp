#pragma once

#include <string>

namespace corvane {

/// The state of the two privacy permissions at one moment.
struct PermissionStatusSnapshot {
    bool accessibilityGranted = false;
    bool screenshotsGranted = false;

    friend bool operator==(const PermissionStatusSnapshot&, const PermissionStatusSnapshot&) = default;
};

/// The status text of the permission-status modes, exactly
/// {"accessibility":"granted|not-granted","screenshots":"granted|not-granted"}, without a newline.
std::string permissionStatusText(const PermissionStatusSnapshot& snapshot);

}  // namespace corvane
