/*
 * Builds the status JSON by hand from fixed words, so nothing in it needs escaping.
 */
#include "ComputerUseMacOSCore/permissions/PermissionStatusSnapshot.hpp"

namespace corvane {

std::string permissionStatusText(const PermissionStatusSnapshot& snapshot) {
    auto state = [](bool granted) { return granted ? "granted" : "not-granted"; };
    return std::string("{\"accessibility\":\"") + state(snapshot.accessibilityGranted) + "\",\"screenshots\":\"" +
           state(snapshot.screenshotsGranted) + "\"}";
}

}  // namespace corvane
