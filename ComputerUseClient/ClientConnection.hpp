#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::client {

/// The provider cannot be reached or stopped answering; the text says which and what to check.
class ConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One connection to the provider's socket: sends request lines, reads response lines.
class ClientConnection {
public:
    /// Connects; throws ConnectionError naming the path and the cause.
    ClientConnection(const std::string& socketPath, std::string token);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    /// Sends one request and returns the parsed response line. Throws ConnectionError when the provider
    /// closes the connection or answers something that is not JSON.
    nlohmann::json call(const std::string& method, const nlohmann::json& params, std::string* rawLine = nullptr);

    /// Between requests the provider sends nothing, so an idle connection with something to read has been closed
    /// (or is no longer in step); a new one is needed.
    bool peerHasClosed() const;

private:
    std::string readLine();

    int descriptor_ = -1;
    std::string token_;
    int64_t nextId_ = 1;
    std::string buffer_;
};

/// Reads a token file: its text trimmed of blanks and line breaks. Throws ConnectionError when it cannot be
/// read or is empty.
std::string readTokenFile(const std::string& path);

}  // namespace corvane::client
