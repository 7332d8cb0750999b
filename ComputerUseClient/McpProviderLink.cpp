#include "ComputerUseClient/McpProviderLink.hpp"

#include <iostream>

namespace corvane::client::mcp {

ProviderLink::ProviderLink(std::string socketPath, std::string tokenFile, std::chrono::milliseconds timeout)
    : socketPath_(std::move(socketPath)), tokenFile_(std::move(tokenFile)), timeout_(timeout) {}

ProviderLink::ProviderLink(std::unique_ptr<SpawnedProvider> spawned, std::chrono::milliseconds timeout)
    : spawned_(std::move(spawned)), timeout_(timeout) {
    spawned_->start();
    // A provider ends itself when no connection has authenticated soon after launch: claim it at once.
    call("handshake", nlohmann::json::object());
}

ClientConnection& ProviderLink::connection() {
    if (connection_ && connection_->peerHasClosed()) {
        connection_.reset();
        std::cerr << "computer-use mcp: the provider closed the connection; connecting again\n";
    }
    if (connection_) return *connection_;
    try {
        if (spawned_) {
            if (!spawned_->running()) {
                std::cerr << "computer-use mcp: the provider had ended; starting a new one\n";
                spawned_->start();
            }
            connection_ = std::make_unique<ClientConnection>(spawned_->socketPath(), spawned_->token(), timeout_);
        } else {
            connection_ = std::make_unique<ClientConnection>(socketPath_, readTokenFile(tokenFile_), timeout_);
        }
    } catch (const ConnectionError& error) {
        throw ProviderUnavailable(std::string("provider_unavailable: the computer-use provider is not reachable: ") +
                                  error.what() + ". Start it (or wait until it is back) and call the tool again.");
    } catch (const SpawnError& error) {
        throw ProviderUnavailable(std::string("provider_unavailable: the computer-use provider could not be started: ") +
                                  error.what());
    }
    return *connection_;
}

nlohmann::json ProviderLink::call(const std::string& method, const nlohmann::json& params) {
    ClientConnection& link = connection();
    lastCall_ = std::chrono::steady_clock::now();
    try {
        return link.call(method, params);
    } catch (const ConnectionError& error) {
        connection_.reset();
        throw ProviderUnavailable(
            std::string("provider_unavailable: the computer-use provider went away or did not answer in time (") +
            error.what() +
            "). The request may have taken effect. The next call connects again; call get_app_state to see the "
            "current state.");
    }
}

void ProviderLink::keepAlive() {
    constexpr auto interval = std::chrono::seconds(60);
    if (!spawned_ || std::chrono::steady_clock::now() - lastCall_ < interval) return;
    try {
        call("handshake", nlohmann::json::object());
    } catch (const ProviderUnavailable&) {
        // The next tool call reports it, or starts a new provider.
    }
}

}  // namespace corvane::client::mcp
