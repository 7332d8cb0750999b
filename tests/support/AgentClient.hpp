#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/TemporaryDirectory.hpp"

namespace corvane::testing {

/// A test's side of one agent connection: raw bytes out, lines back, with timeouts so that a fault fails the
/// test instead of hanging it.
class AgentClient {
public:
    explicit AgentClient(int descriptor = -1) : descriptor_(descriptor) {}
    AgentClient(AgentClient&& other) noexcept
        : descriptor_(std::exchange(other.descriptor_, -1)), buffer_(std::move(other.buffer_)) {}
    AgentClient& operator=(AgentClient&& other) noexcept {
        std::swap(descriptor_, other.descriptor_);
        std::swap(buffer_, other.buffer_);
        return *this;
    }
    ~AgentClient() { close(); }

    /// Connects to the socket at `path`; an unconnected client (`isConnected` false) when that fails.
    static AgentClient connect(const std::string& path) {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(descriptor);
            return AgentClient();
        }
        return AgentClient(descriptor);
    }

    /// Connects once the server has bound the socket, waiting up to `timeout` for it.
    static AgentClient connectWhenReady(const std::string& path,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            AgentClient client = connect(path);
            if (client.isConnected() || std::chrono::steady_clock::now() >= deadline) return client;
            ::usleep(2000);
        }
    }

    bool isConnected() const { return descriptor_ >= 0; }
    int descriptor() const { return descriptor_; }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (written <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    /// The next line without its newline; none at end of stream or when nothing arrives within `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            if (!fill(deadline)) return std::nullopt;
        }
    }

    /// True when the server ends the stream within `timeout` (bytes that arrive before are kept).
    bool waitForEndOfStream(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (fill(deadline)) {
        }
        return ended_;
    }

    /// True when nothing at all arrives within `quiet` (the connection stays open and silent).
    bool staysSilent(std::chrono::milliseconds quiet) {
        pollfd entry{descriptor_, POLLIN, 0};
        return buffer_.empty() && ::poll(&entry, 1, static_cast<int>(quiet.count())) == 0;
    }

    void shutdownWrite() { ::shutdown(descriptor_, SHUT_WR); }
    void close() {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = -1;
    }

private:
    bool fill(std::chrono::steady_clock::time_point deadline) {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (descriptor_ < 0 || ended_ || remaining.count() <= 0) return false;
        pollfd entry{descriptor_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(remaining.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t count = ::read(descriptor_, chunk, sizeof(chunk));
        if (count <= 0) {
            ended_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(count));
        return true;
    }

    int descriptor_ = -1;
    std::string buffer_;
    bool ended_ = false;
};

/// Leaves a socket file at `path` that nothing listens on, as a crashed server would; false if it cannot.
inline bool leaveStaleSocket(const std::string& path) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    const bool bound = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(descriptor);
    return bound;
}

}  // namespace corvane::testing
