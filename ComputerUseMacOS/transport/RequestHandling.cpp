/*
 * Turns one decoded request into a response by checking token, peer, termination and provider call
 * in that order, so a refused request never reaches the provider. An exception from the provider
 * becomes an error response.
 */
#include "ComputerUseMacOS/transport/RequestHandling.hpp"

#include <exception>

#include "ComputerUseMacOS/protocol/Response.hpp"
#include "ComputerUseMacOSCore/transport/AgentSessionAuthentication.hpp"

namespace corvane {

nlohmann::json handleRequest(Provider& provider, std::mutex& lock, const Request& request,
                             const std::optional<std::string>& expectedToken, bool authorizedPeer,
                             const std::function<void()>& requestTermination) {
    // With no expected token every request is refused, and both values are known to be present
    // before they are dereferenced.
    if (!expectedToken || !request.token || !tokensMatch(*expectedToken, *request.token)) {
        return errorResponse(request.id, "permission_denied", "invalid computer-use agent token");
    }
    if (!authorizedPeer) {
        return errorResponse(request.id, "permission_denied", "computer-use agent peer is not authorized");
    }
    if (request.method == "terminate") {
        requestTermination();
        return successResponse(request.id, {{"ok", true}});
    }
    std::exception_ptr failure;
    {
        std::lock_guard guard(lock);
        try {
            return successResponse(request.id, provider.handle(request.method, request.params));
        } catch (...) {
            // Only captured here, so that the error response is built after the guard has released
            // the lock.
            failure = std::current_exception();
        }
    }
    return errorResponse(request.id, failure);
}

}  // namespace corvane
