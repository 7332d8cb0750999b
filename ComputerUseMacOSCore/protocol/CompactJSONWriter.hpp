#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane {

/// Compact JSON text of a value, byte for byte what the JSON library's strict compact dump gives (keys in the
/// object's order, forward slashes unescaped, control characters escaped, other text copied as UTF-8), but with
/// long strings copied in runs instead of byte by byte: a screenshot's megabyte of Base64 costs about as much as
/// copying it. None when the value is not representable: a non-finite number, text that is not valid UTF-8, or
/// binary data.
std::optional<std::string> writeCompactJSON(const nlohmann::json& value);

}  // namespace corvane
