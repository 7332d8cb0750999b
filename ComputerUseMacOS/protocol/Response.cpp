#include "ComputerUseMacOS/protocol/Response.hpp"

#include <cmath>
#include <vector>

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
    return {{"id", id}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

nlohmann::json errorResponse(int64_t id, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError& providerError) {
        return errorResponse(id, providerError.code(), providerError.message());
    } catch (const std::exception& other) {
        return errorResponse(id, "accessibility_error", other.what());
    } catch (...) {
        return errorResponse(id, "accessibility_error", "unknown error");
    }
}

namespace {

bool allNumbersFinite(const nlohmann::json& root) {
    std::vector<const nlohmann::json*> pending{&root};
    while (!pending.empty()) {
        const nlohmann::json* value = pending.back();
        pending.pop_back();
        if (value->is_number_float() && !std::isfinite(value->get<double>())) return false;
        if (value->is_structured()) {
            for (const auto& child : *value) pending.push_back(&child);
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> encodeResponse(const nlohmann::json& response) {
    if (!allNumbersFinite(response)) return std::nullopt;
    try {
        return response.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace corvane
