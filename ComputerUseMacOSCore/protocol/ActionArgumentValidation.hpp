#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ComputerUseMacOSCore/protocol/MouseButtonSelection.hpp"

namespace corvane {

/// Why an action argument was refused; callers turn it into an "invalid_argument" error with this message.
struct ActionArgumentValidationError {
    std::string message;
    friend bool operator==(const ActionArgumentValidationError&, const ActionArgumentValidationError&) = default;
};

/// A validated value or the reason it was refused.
template <typename T>
class Validated {
public:
    Validated(T value) : storage_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Validated(ActionArgumentValidationError error) : storage_(std::move(error)) {}  // NOLINT

    bool hasValue() const { return storage_.index() == 0; }
    /// The value; only when hasValue().
    const T& value() const { return std::get<0>(storage_); }
    /// The error; only when !hasValue().
    const ActionArgumentValidationError& error() const { return std::get<1>(storage_); }

    friend bool operator==(const Validated&, const Validated&) = default;

private:
    std::variant<T, ActionArgumentValidationError> storage_;
};

/// Checks of action arguments. Callers pass the number or text payload of a parameter, or none when the
/// parameter is absent or of another JSON type (which then takes the default).
namespace ActionArgumentValidation {

/// none → defaultValue; an integral, finite value > 0 that fits int64_t → that integer; else
/// "{name} must be a positive integer".
Validated<int64_t> positiveInteger(std::optional<double> value, int64_t defaultValue, std::string_view name);
/// none → defaultValue; a finite value > 0 → that value; else "{name} must be a positive number".
Validated<double> positiveNumber(std::optional<double> value, double defaultValue, std::string_view name);
/// none → left; "left", "right", "middle" → that button; else "unsupported mouse button '{value}'".
Validated<MouseButtonSelection> mouseButton(const std::optional<std::string>& value);
/// "up", "down", "left", "right" → the same text; else "unsupported scroll direction: {value}".
Validated<std::string> scrollDirection(const std::string& value);

}  // namespace ActionArgumentValidation

}  // namespace corvane
