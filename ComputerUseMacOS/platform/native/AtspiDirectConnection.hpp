#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ComputerUseMacOS/platform/native/DBusWire.hpp"
#include "ComputerUseMacOSVocabulary/AXTypes.hpp"

struct DBusConnection;

namespace corvane {

/// A connection of the backend's own to one application's accessibility bridge, on the peer-to-peer address the
/// bridge offers, for the batched reads: calls are queued and written many at a time in one system call, answers
/// read in large reads and handed over one message at a time (parsed with `DBusWire`, which refuses anything
/// malformed). libdbus writes every message with a system call of its own and costs the provider about as much
/// CPU per message as the application spends answering it. Nothing here blocks without a deadline: the socket is
/// non-blocking, and every wait is a poll bounded by the caller's deadline. Any protocol error or end of file
/// closes the connection for good.
class AtspiDirectConnection {
public:
    using Clock = std::chrono::steady_clock;

    /// Asks the application (over `bus`, its connection through libatspi, with a call bounded by the timeout)
    /// for its bridge's peer-to-peer address, connects and authenticates. Null with `error` success when the
    /// bridge offers no address the backend can use (then the reads go through `bus`, whose calls also find out
    /// whether the application has gone: a bridge without the call answers as if the object were unknown); null
    /// with AXError::cannotComplete when the application did not answer within the timeout.
    static std::unique_ptr<AtspiDirectConnection> open(DBusConnection* bus, const std::string& busName,
                                                       int timeoutMilliseconds, AXError& error);
    /// Connects to a `unix:path=` or `unix:abstract=` address and authenticates before `deadline`; null on any
    /// failure (`error` then says whether the peer did not answer in time: AXError::cannotComplete).
    static std::unique_ptr<AtspiDirectConnection> connect(std::string_view address, Clock::time_point deadline,
                                                          AXError& error);
    ~AtspiDirectConnection();
    AtspiDirectConnection(const AtspiDirectConnection&) = delete;
    AtspiDirectConnection& operator=(const AtspiDirectConnection&) = delete;

    /// Queues a method call; its serial, or 0 when the call cannot be marshalled or the connection is closed.
    uint32_t queue(std::string_view destination, std::string_view path, std::string_view interface,
                   std::string_view member, std::span<const DBusWire::Argument> arguments);

    enum class Next { message, timeout, closed };
    /// Writes what is queued and hands over the next message that comes, waiting at most until `deadline`;
    /// `message` views bytes the connection holds until the next call of `next`. `closed` on end of file, a
    /// failed write or read, or a malformed message (the connection is then closed).
    Next next(Clock::time_point deadline, DBusWireMessage& message);

    bool isOpen() const { return socket_ >= 0; }
    /// Whether the peer has closed its end (checked without waiting).
    bool peerClosed() const;
    void close();

private:
    explicit AtspiDirectConnection(int socket);
    bool authenticate(Clock::time_point deadline, AXError& error);
    /// Writes what it can without blocking; false on a failed write.
    bool flush();
    /// Reads what has come without blocking; false at end of file or on a failed read.
    bool fill();

    int socket_ = -1;
    uint32_t serial_ = 0;
    std::string out_;
    size_t outStart_ = 0;  ///< bytes of `out_` already written
    std::vector<char> in_;  ///< its size is its capacity: bytes up to `inEnd_` have come
    size_t inStart_ = 0;    ///< bytes of `in_` already handed over
    size_t inEnd_ = 0;
};

}  // namespace corvane
