#pragma once

#include <optional>
#include <string_view>

namespace corvane {

/// One of the two privacy permissions; where none is given, both are meant.
enum class PermissionKind { accessibility, screenshots };

/// The kind named after `--permission`: "accessibility"; "screenshots", "screen" or "screen-recording". Any
/// other text (case matters) or no argument names none.
constexpr std::optional<PermissionKind> permissionKindFromArgument(std::optional<std::string_view> argument) {
    if (!argument) return std::nullopt;
    if (*argument == "accessibility") return PermissionKind::accessibility;
    if (*argument == "screenshots" || *argument == "screen" || *argument == "screen-recording") {
        return PermissionKind::screenshots;
    }
    return std::nullopt;
}

}  // namespace corvane
