#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane {

/// Results of methods are JSON objects built directly; an absent optional is written as null.
using JSONObject = nlohmann::json;

template <typename T>
nlohmann::json jsonNullable(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

/// {"id": id, "ok": true, "result": result}
nlohmann::json successResponse(int64_t id, nlohmann::json result);
/// {"id": id, "ok": false, "error": {"code": code, "message": message}}
nlohmann::json errorResponse(int64_t id, const std::string& code, const std::string& message);
/// The error response for a thrown error: a ProviderError verbatim, anything else as "accessibility_error"
/// with the error's description.
nlohmann::json errorResponse(int64_t id, const std::exception_ptr& error);

/// Compact JSON text of a response (no trailing newline), forward slashes unescaped. None when the response
/// cannot be represented: a non-finite number, or text that is not valid UTF-8. Such a response is not written.
std::optional<std::string> encodeResponse(const nlohmann::json& response);

}  // namespace corvane
