/*
 * Checks action arguments one at a time and returns either a usable value or an error that carries
 * its message. Where the input is optional, an absent one yields the default without any check;
 * scrollDirection has no default and needs a text.
 */
#include "ComputerUseMacOSCore/protocol/ActionArgumentValidation.hpp"

#include <array>
#include <cmath>

#include "ComputerUseMacOSCore/protocol/BoundedInteger.hpp"

namespace corvane::ActionArgumentValidation {

Validated<int64_t> positiveInteger(std::optional<double> value, int64_t defaultValue, std::string_view name) {
    if (!value) return defaultValue;
    if (std::isfinite(*value) && *value > 0 && *value == std::trunc(*value)) {
        // A whole number can still fail here: 1e19 is finite and integral but beyond int64_t, so
        // it gets the same error as 2.5.
        if (auto integer = boundedInteger<int64_t>(*value)) return *integer;
    }
    return ActionArgumentValidationError{std::string(name) + " must be a positive integer"};
}

Validated<double> positiveNumber(std::optional<double> value, double defaultValue, std::string_view name) {
    if (!value) return defaultValue;
    if (std::isfinite(*value) && *value > 0) return *value;
    return ActionArgumentValidationError{std::string(name) + " must be a positive number"};
}

Validated<MouseButtonSelection> mouseButton(const std::optional<std::string>& value) {
    if (!value) return MouseButtonSelection(MouseButtonSelection::left);
    if (auto button = MouseButtonSelection::fromRawValue(*value)) return *button;
    return ActionArgumentValidationError{"unsupported mouse button '" + *value + "'"};
}

Validated<std::string> scrollDirection(const std::string& value) {
    static constexpr std::array<std::string_view, 4> directions = {"up", "down", "left", "right"};
    for (std::string_view direction : directions) {
        // The comparison is exact, so "Up" or "up " is refused.
        if (value == direction) return value;
    }
    return ActionArgumentValidationError{"unsupported scroll direction: " + value};
}

}  // namespace corvane::ActionArgumentValidation
