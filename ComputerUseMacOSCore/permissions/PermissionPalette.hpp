#pragma once

#include <optional>

namespace corvane {

/// The appearances a window can match; the platform reports the best match, or none.
enum class PermissionAppearance { light, dark, highContrastLight, highContrastDark };

/// A colour given as a grey level and an alpha, both from 0 to 1.
struct GreyColour {
    double white = 0;
    double alpha = 1;
    friend bool operator==(const GreyColour&, const GreyColour&) = default;
};

/// The permission window's and drag assistant's own colours. Text colours are the system's label colours
/// and are not part of the palette.
struct PermissionPalette {
    GreyColour background;
    GreyColour card;
    GreyColour border;
    friend bool operator==(const PermissionPalette&, const PermissionPalette&) = default;

    /// Dark for the dark and high-contrast dark appearances; light for the others and for no match.
    static bool isDark(std::optional<PermissionAppearance> bestMatch);
    static PermissionPalette forAppearance(std::optional<PermissionAppearance> bestMatch);
};

}  // namespace corvane
