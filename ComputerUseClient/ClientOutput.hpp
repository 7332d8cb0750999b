#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::client {

/// The text a person reads for a successful result of a method.
std::string describeResult(const std::string& method, const nlohmann::json& result);

/// One line for the verdict of an action result ("action" object), e.g.
/// "accessibility via AXPress, background: verified (selection)" or
/// "synthetic (fallback: actionUnsupported), foreground: unverified, synthetic_input".
std::string describeAction(const nlohmann::json& action);

/// The PNG bytes of a result's "screenshot" object; none when there is no screenshot or its data is not
/// valid Base64.
std::optional<std::string> screenshotBytes(const nlohmann::json& result);

/// Writes the bytes to the file at `path` (created with the usual permissions, or truncated); none on success,
/// else the system's reason.
std::optional<std::string> writeFile(const std::string& path, std::string_view bytes);

}  // namespace corvane::client
