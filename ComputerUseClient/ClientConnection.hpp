#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include "ComputerUseClient/ClientOptions.hpp"

namespace corvane::client {

/// The provider cannot be reached or stopped answering; the text says which and what to check.
class ConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Whom the client hands its token: only a listener of its own user or of root. In a directory others can
/// write to, another user could bind the socket path first and would otherwise receive the token.
struct PeerTrust {
    static bool isTrusted(uid_t peerUid, uid_t ownUid);
};

/// One connection to the provider's socket: sends request lines, reads response lines.
class ClientConnection {
public:
    /// Connects and checks that the listener is of this user or root before anything is sent; throws
    /// ConnectionError naming the path and the cause. Each call, and the connection itself, must be done within
    /// `timeout`.
    ClientConnection(const std::string& socketPath, std::string token,
                     std::chrono::milliseconds timeout = defaultRequestTimeout);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    /// Sends one request and returns the parsed response line. Throws ConnectionError when the provider
    /// closes the connection, answers something that is not JSON, or does not answer within the time-out.
    nlohmann::json call(const std::string& method, const nlohmann::json& params, std::string* rawLine = nullptr);

    /// Between requests the provider sends nothing, so an idle connection with something to read has been closed
    /// (or is no longer in step); a new one is needed.
    bool peerHasClosed() const;

private:
    void checkPeer(const std::string& socketPath);
    std::string readLine(std::chrono::steady_clock::time_point deadline);
    std::string noAnswerText(const std::string& what) const;

    int descriptor_ = -1;
    std::string token_;
    std::chrono::milliseconds timeout_;
    int64_t nextId_ = 1;
    std::string buffer_;
};

/// Reads a token file by the agent's own rule (TokenFile). Throws ConnectionError naming the file and why it
/// holds no token.
std::string readTokenFile(const std::string& path);

}  // namespace corvane::client
