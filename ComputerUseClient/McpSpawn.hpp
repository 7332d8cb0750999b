#pragma once

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace corvane::client::mcp {

/// The provider could not be started; the text says why.
class SpawnError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A provider of our own: a private directory (mode 0700) holding a fresh random token file (mode 0600) and the
/// socket, and the provider process serving there. The token never appears on a command line; the process
/// inherits no part of our standard output, which carries the MCP session. Destruction ends the process and
/// removes the directory. The provider runs under a keeper process of ours that ends it and removes the
/// directory when this process dies without doing so (killed by SIGKILL, for example).
class SpawnedProvider {
public:
    /// Makes the directory and the token; starts nothing. `scene` sets the provider's scene file; without it the
    /// provider serves what the environment selects (the embedded default desktop when nothing does).
    SpawnedProvider(std::string executable, std::optional<std::string> scene);
    ~SpawnedProvider();
    SpawnedProvider(const SpawnedProvider&) = delete;
    SpawnedProvider& operator=(const SpawnedProvider&) = delete;

    /// Starts the provider and returns once its socket accepts connections. Throws SpawnError.
    void start();
    /// Whether the process started last is still running (an ended one is reaped).
    bool running();
    /// Ends the process: SIGTERM, then SIGKILL when it has not ended within five seconds.
    void stop();

    const std::string& socketPath() const { return socketPath_; }
    const std::string& token() const { return token_; }

    /// The provider executable that sits next to this program.
    static std::string besideThisProgram();

private:
    std::string executable_;
    std::optional<std::string> scene_;
    std::string directory_;
    std::string socketPath_;
    std::string tokenPath_;
    std::string token_;
    pid_t pid_ = -1;  ///< the keeper, which ends when the provider does
};

}  // namespace corvane::client::mcp
