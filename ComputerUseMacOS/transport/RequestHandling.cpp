#include "ComputerUseMacOS/transport/RequestHandling.hpp"

#include <exception>

#include "ComputerUseMacOS/dispatch/Handshake.hpp"
#include "ComputerUseMacOS/protocol/Response.hpp"
#include "ComputerUseMacOSCore/transport/AgentSessionAuthentication.hpp"

namespace corvane {
namespace {

/// Methods that read only what is fixed once the provider has started (the handshake's capabilities, and the
/// background-input entry points, resolved once and safe from any thread), so they answer without the provider
/// lock: a method that waits on an application that does not answer holds the lock for up to the messaging
/// timeout, and an agent's handshake on another connection must not wait behind it.
bool readsOnlyFixedFacts(const std::string& method) { return method == "handshake"; }

bool tokenAccepted(const Request& request, const std::optional<std::string>& expectedToken) {
    return expectedToken && request.token && tokensMatch(*expectedToken, *request.token);
}

}  // namespace

std::optional<std::string> encodedFixedAnswer(Provider& provider, const Request& request,
                                              const std::optional<std::string>& expectedToken, bool authorizedPeer) {
    if (request.method != "handshake" || !tokenAccepted(request, expectedToken) || !authorizedPeer ||
        request.refusal)
        return std::nullopt;
    // Keys in the order every response is written in: "id", "ok", "result".
    const std::string& result = encodedProviderHandshake(provider.context());
    std::string line;
    line.reserve(result.size() + 40);
    line += "{\"id\":";
    line += std::to_string(request.id);
    line += ",\"ok\":true,\"result\":";
    line += result;
    line += '}';
    return line;
}

nlohmann::json handleRequest(Provider& provider, std::mutex& lock, const Request& request,
                             const std::optional<std::string>& expectedToken, bool authorizedPeer,
                             const std::function<void()>& requestTermination) {
    if (!tokenAccepted(request, expectedToken)) {
        return errorResponse(request.id, "permission_denied", "invalid computer-use agent token");
    }
    if (!authorizedPeer) {
        return errorResponse(request.id, "permission_denied", "computer-use agent peer is not authorized");
    }
    if (request.refusal) return errorResponse(request.id, "invalid_argument", *request.refusal);
    if (request.method == "terminate") {
        requestTermination();
        return successResponse(request.id, {{"ok", true}});
    }
    std::exception_ptr failure;
    if (readsOnlyFixedFacts(request.method)) {
        try {
            return successResponse(request.id, provider.handle(request.method, request.params));
        } catch (...) {
            failure = std::current_exception();
        }
        return errorResponse(request.id, failure);
    }
    {
        std::lock_guard guard(lock);
        try {
            return successResponse(request.id, provider.handle(request.method, request.params));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    return errorResponse(request.id, failure);
}

}  // namespace corvane
