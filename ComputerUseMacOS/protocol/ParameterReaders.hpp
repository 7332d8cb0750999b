#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ComputerUseMacOS/protocol/JSONValue.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "ComputerUseMacOSCore/protocol/ActionArgumentValidation.hpp"

namespace corvane {

// Typed reads of request parameters. Every failure throws ProviderError "invalid_argument" with the message
// given; no reader trims or otherwise alters a value. A parameter of the wrong type, or a fraction where a
// whole number is meant, is refused rather than read as absent or truncated: either would send an action to
// another element, window or button than the one named. JSON null counts as absent.

/// A non-empty `string`; else "missing {key}".
std::string requiredString(const Params& params, std::string_view key);
/// A finite `number`; absent or null: "missing {key}"; another type: "{key} must be a number".
double requiredNumber(const Params& params, std::string_view key);
/// requiredNumber that is a whole number within int64_t; a fraction: "{key} must be a whole number"; beyond
/// int64_t: "{key} is out of range".
int64_t requiredInteger(const Params& params, std::string_view key);
/// Absent or null → none; otherwise as requiredInteger.
std::optional<int64_t> optionalInteger(const Params& params, std::string_view key);
/// Absent or null → none; a `number` → it; another type: "{key} must be a number".
std::optional<double> optionalNumber(const Params& params, std::string_view key);
/// Absent or null → none; a `string` → it; another type: "{key} must be a text".
std::optional<std::string> optionalString(const Params& params, std::string_view key);
/// "restoreWindow": absent, null or false → false; true → true; another type: "restoreWindow must be true or
/// false" (a foreground request must not silently become a background one, nor the reverse).
bool foregroundRequested(const Params& params);
/// "windowId": absent → none; a non-negative whole `number` within uint32_t; a fraction: "windowId must be a
/// whole number"; anything else (null included): "windowId is out of range".
std::optional<uint32_t> requestedWindowId(const Params& params);
/// "windowIndex": as requestedWindowId within int64_t, with "windowIndex ..." messages.
std::optional<int64_t> requestedWindowIndex(const Params& params);

/// The `number` payload of a parameter; none when absent or of another type (what the validators take).
std::optional<double> numberPayload(const Params& params, std::string_view key);
/// The `string` payload of a parameter; none when absent or of another type.
std::optional<std::string> stringPayload(const Params& params, std::string_view key);

/// The validated value; a refusal becomes ProviderError "invalid_argument" with its message.
template <typename T>
T requireValid(const Validated<T>& validated) {
    if (!validated.hasValue()) throw ProviderError::coded("invalid_argument", validated.error().message);
    return validated.value();
}

}  // namespace corvane
