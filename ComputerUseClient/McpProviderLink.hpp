#pragma once

#include <memory>
#include <string>

#include "ComputerUseClient/ClientConnection.hpp"
#include "ComputerUseClient/McpServer.hpp"
#include "ComputerUseClient/McpSpawn.hpp"

namespace corvane::client::mcp {

/// The server's way to the provider. It connects when a call needs it, notices a connection the provider has
/// closed, and connects again, so a provider that went away and came back serves the next call. A provider of
/// our own that has ended (for example at its idle deadline) is started again.
class ProviderLink : public ProviderCalls {
public:
    /// A provider that someone else runs; the token file is read at each connection, since a restarted provider
    /// may have a new token.
    ProviderLink(std::string socketPath, std::string tokenFile);
    /// A provider of our own: started and claimed now (throws SpawnError or ProviderUnavailable), ended with
    /// the link.
    explicit ProviderLink(std::unique_ptr<SpawnedProvider> spawned);

    nlohmann::json call(const std::string& method, const nlohmann::json& params) override;

private:
    ClientConnection& connection();

    std::string socketPath_;
    std::string tokenFile_;
    std::unique_ptr<SpawnedProvider> spawned_;
    std::unique_ptr<ClientConnection> connection_;
};

}  // namespace corvane::client::mcp
