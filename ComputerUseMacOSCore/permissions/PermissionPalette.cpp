/*
 * Picks one of two fixed colour sets by whether the matched appearance is dark.
 */
#include "ComputerUseMacOSCore/permissions/PermissionPalette.hpp"

namespace corvane {

bool PermissionPalette::isDark(std::optional<PermissionAppearance> bestMatch) {
    // An empty optional equals neither value, so no match counts as light.
    return bestMatch == PermissionAppearance::dark || bestMatch == PermissionAppearance::highContrastDark;
}

PermissionPalette PermissionPalette::forAppearance(std::optional<PermissionAppearance> bestMatch) {
    if (isDark(bestMatch)) return {{0.2, 0.98}, {0.25, 0.98}, {1.0, 0.22}};
    return {{0.94, 0.98}, {0.99, 0.98}, {0.0, 0.14}};
}

}  // namespace corvane
