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
// given; no reader trims or otherwise alters a value.

/// A non-empty `string`; else "missing {key}".
std::string requiredString(const Params& params, std::string_view key);
/// A finite `number`; else "missing {key}".
double requiredNumber(const Params& params, std::string_view key);
/// requiredNumber truncated toward zero to int64_t; "missing {key}" or "{key} is out of range".
int64_t requiredInteger(const Params& params, std::string_view key);
/// Absent or not a `number` → none; a number truncated to int64_t; else "{key} is out of range".
std::optional<int64_t> optionalInteger(const Params& params, std::string_view key);
/// "windowId": absent → none; a non-negative `number` that truncates into uint32_t; else "windowId is out of range".
std::optional<uint32_t> requestedWindowId(const Params& params);
/// "windowIndex": absent → none; a non-negative `number` that truncates into int64_t; else
/// "windowIndex is out of range".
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
