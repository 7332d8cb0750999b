#include "ComputerUseMacOS/protocol/Response.hpp"

#include "ComputerUseMacOSCore/protocol/CompactJSONWriter.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"

namespace corvane {

nlohmann::json successResponse(int64_t id, nlohmann::json result) {
    nlohmann::json response = nlohmann::json::object();
    response["id"] = id;
    response["ok"] = true;
    response["result"] = std::move(result);
    return response;
}

nlohmann::json errorResponse(int64_t id, const std::string& code, const std::string& message) {
    // nlohmann reads a braced list as an object when each element is a pair starting with a
    // string, as here at both levels.
    return {{"id", id}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

nlohmann::json errorResponse(int64_t id, const std::exception_ptr& error) {
    try {
        // Rethrowing is how the stored error's type is recovered; the pointer must hold an
        // exception.
        std::rethrow_exception(error);
    } catch (const ProviderError& providerError) {
        return errorResponse(id, providerError.code(), providerError.message());
    } catch (const std::exception& other) {
        return errorResponse(id, "accessibility_error", other.what());
    } catch (...) {
        return errorResponse(id, "accessibility_error", "unknown error");
    }
}

std::optional<std::string> encodeResponse(const nlohmann::json& response) {
    return writeCompactJSON(response);
}

}  // namespace corvane
