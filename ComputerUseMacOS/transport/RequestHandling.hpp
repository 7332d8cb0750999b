#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/protocol/Request.hpp"

namespace corvane {

/// Builds the response to one decoded request. The token is checked first (in constant time), then the peer;
/// neither failure nor "terminate" takes `lock`. "terminate" calls `requestTermination`, which must only
/// schedule the termination, and answers at once. "handshake" reads only facts fixed since the provider started
/// and runs without `lock`, so it answers while another connection's request waits on an application. Every
/// other method runs under `lock`.
nlohmann::json handleRequest(Provider& provider, std::mutex& lock, const Request& request,
                             const std::optional<std::string>& expectedToken, bool authorizedPeer,
                             const std::function<void()>& requestTermination);

/// The encoded response line (without its newline) of a request whose answer never changes once the provider
/// has started, for a request handleRequest would answer with success: a handshake with the right token from
/// an authorized peer, not refused at decoding. None for any other request, which goes to handleRequest.
std::optional<std::string> encodedFixedAnswer(Provider& provider, const Request& request,
                                              const std::optional<std::string>& expectedToken, bool authorizedPeer);

}  // namespace corvane
