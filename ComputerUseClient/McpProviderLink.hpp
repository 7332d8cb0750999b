#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "ComputerUseClient/ClientConnection.hpp"
#include "ComputerUseClient/McpServer.hpp"
#include "ComputerUseClient/McpSpawn.hpp"

namespace corvane::client::mcp {

/// The server's way to the provider. It connects when a call needs it, notices a connection the provider has
/// closed, and connects again, so a provider that went away and came back serves the next call. A provider of
/// our own is kept from its idle deadline (keepAlive), so that its element indexes last as long as the server;
/// one that ended all the same is started again. Every connection and call must be done within `timeout`.
class ProviderLink : public ProviderCalls {
public:
    /// A provider that someone else runs; the token file is read at each connection, since a restarted provider
    /// may have a new token.
    ProviderLink(std::string socketPath, std::string tokenFile, std::chrono::milliseconds timeout);
    /// A provider of our own: started and claimed now (throws SpawnError or ProviderUnavailable), ended with
    /// the link.
    ProviderLink(std::unique_ptr<SpawnedProvider> spawned, std::chrono::milliseconds timeout);

    nlohmann::json call(const std::string& method, const nlohmann::json& params) override;

    /// Called now and then: a request to a provider of our own when none was sent for a minute, well inside its
    /// idle deadline, so that it does not end between calls. Errors are left for the next call to meet.
    void keepAlive();

private:
    ClientConnection& connection();

    std::string socketPath_;
    std::string tokenFile_;
    std::unique_ptr<SpawnedProvider> spawned_;
    std::chrono::milliseconds timeout_;
    std::chrono::steady_clock::time_point lastCall_ = std::chrono::steady_clock::now();
    std::unique_ptr<ClientConnection> connection_;
};

}  // namespace corvane::client::mcp
