#include "ComputerUseMacOS/platform/native/AtspiDirectConnection.hpp"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <algorithm>

#include "ComputerUseMacOS/platform/native/AtspiBus.hpp"

namespace corvane {
namespace {

/// Bytes a read asks for at least: the bridge answers a batch back to back, so one read takes many answers.
constexpr size_t readChunk = 256 * 1024;
/// Queued calls are written before a buffered answer is handed over once they reach this much, so that the
/// application is not left idle while a long run of answers is handled.
constexpr size_t eagerWrite = 64 * 1024;
/// The longest line the authentication may answer with.
constexpr size_t longestAuthenticationLine = 16 * 1024;

int millisecondsUntil(AtspiDirectConnection::Clock::time_point deadline) {
    const auto left = deadline - AtspiDirectConnection::Clock::now();
    if (left <= std::chrono::milliseconds(0)) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

/// An address value with its %XX escapes undone; false when an escape is malformed.
bool unescape(std::string_view value, std::string& out) {
    out.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out.push_back(value[i]);
            continue;
        }
        if (value.size() - i < 3) return false;
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int high = digit(value[i + 1]), low = digit(value[i + 2]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

/// The socket address of the first `unix:` address with a `path` or `abstract` key of `addresses`.
bool socketAddress(std::string_view addresses, sockaddr_un& address, socklen_t& length) {
    while (!addresses.empty()) {
        const size_t end = addresses.find(';');
        std::string_view entry = addresses.substr(0, end);
        addresses = end == std::string_view::npos ? std::string_view() : addresses.substr(end + 1);
        if (!entry.starts_with("unix:")) continue;
        entry.remove_prefix(5);
        while (!entry.empty()) {
            const size_t comma = entry.find(',');
            const std::string_view pair = entry.substr(0, comma);
            entry = comma == std::string_view::npos ? std::string_view() : entry.substr(comma + 1);
            const bool abstract = pair.starts_with("abstract=");
            if (!abstract && !pair.starts_with("path=")) continue;
            std::string name;
            if (!unescape(pair.substr(pair.find('=') + 1), name) || name.empty()) break;
            if (name.find('\0') != std::string::npos) break;
            const size_t offset = abstract ? 1 : 0;
            if (name.size() + offset + 1 > sizeof(address.sun_path)) break;
            std::memset(&address, 0, sizeof(address));
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + offset, name.data(), name.size());
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() + (abstract ? 0 : 1));
            return true;
        }
    }
    return false;
}

}  // namespace

std::unique_ptr<AtspiDirectConnection> AtspiDirectConnection::open(DBusConnection* bus, const std::string& busName,
                                                                   int timeoutMilliseconds, AXError& error) {
    error = AXError::success;
    const DBusMessageRef message = AtspiBus::methodCall(AtspiObjectReference{busName, "/org/a11y/atspi/accessible/root"},
                                                        "org.a11y.atspi.Application", "GetApplicationBusAddress");
    DBusMessageRef reply;
    const AXError called = AtspiBus::call(bus, message, timeoutMilliseconds, reply);
    if (called == AXError::cannotComplete) {
        error = called;
        return nullptr;
    }
    std::string address;
    if (called != AXError::success || !AtspiBus::readString(reply, address) || address.empty()) return nullptr;
    auto connection = connect(address, Clock::now() + std::chrono::milliseconds(timeoutMilliseconds), error);
    if (!connection && error != AXError::cannotComplete) error = AXError::success;
    return connection;
}

std::unique_ptr<AtspiDirectConnection> AtspiDirectConnection::connect(std::string_view address,
                                                                      Clock::time_point deadline, AXError& error) {
    error = AXError::failure;
    sockaddr_un socketAddressOf{};
    socklen_t length = 0;
    if (!socketAddress(address, socketAddressOf, length)) return nullptr;
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0) return nullptr;
    std::unique_ptr<AtspiDirectConnection> connection(new AtspiDirectConnection(socket));
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&socketAddressOf), length) != 0) {
        // A full queue of connections not yet accepted: the application is not taking any.
        if (errno == EAGAIN) error = AXError::cannotComplete;
        return nullptr;
    }
    if (!connection->authenticate(deadline, error)) return nullptr;
    error = AXError::success;
    return connection;
}

AtspiDirectConnection::AtspiDirectConnection(int socket) : socket_(socket) {}

AtspiDirectConnection::~AtspiDirectConnection() { close(); }

void AtspiDirectConnection::close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    out_.clear();
    outStart_ = 0;
}

bool AtspiDirectConnection::authenticate(Clock::time_point deadline, AXError& error) {
    // The credentials byte, then EXTERNAL with our user id in hexadecimal digits of its decimal form; the
    // server checks it against the socket's peer credentials.
    std::string request(1, '\0');
    request += "AUTH EXTERNAL ";
    for (char digit : std::to_string(getuid())) {
        static constexpr char hex[] = "0123456789abcdef";
        request += hex[static_cast<unsigned char>(digit) >> 4];
        request += hex[static_cast<unsigned char>(digit) & 15];
    }
    request += "\r\n";
    out_ = request;
    outStart_ = 0;
    std::string line;
    while (true) {
        if (!flush()) return false;
        const std::string_view received(in_.data() + inStart_, inEnd_ - inStart_);
        if (const size_t end = received.find("\r\n"); end != std::string_view::npos) {
            line = received.substr(0, end);
            inStart_ += end + 2;
            break;
        }
        if (received.size() > longestAuthenticationLine) return false;
        pollfd descriptor{socket_, static_cast<short>(POLLIN | (outStart_ < out_.size() ? POLLOUT : 0)), 0};
        const int wait = millisecondsUntil(deadline);
        if (wait <= 0) {
            error = AXError::cannotComplete;
            return false;
        }
        const int ready = ::poll(&descriptor, 1, wait);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0 && (descriptor.revents & (POLLIN | POLLHUP | POLLERR)) && !fill()) return false;
    }
    if (!line.starts_with("OK ")) return false;
    out_ += "BEGIN\r\n";
    return flush();
}

bool AtspiDirectConnection::peerClosed() const {
    if (socket_ < 0) return true;
    pollfd descriptor{socket_, POLLRDHUP, 0};
    return ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

uint32_t AtspiDirectConnection::queue(std::string_view destination, std::string_view path, std::string_view interface,
                                      std::string_view member, std::span<const DBusWire::Argument> arguments) {
    if (!isOpen()) return 0;
    if (++serial_ == 0) serial_ = 1;
    return DBusWire::appendMethodCall(out_, serial_, destination, path, interface, member, arguments) ? serial_ : 0;
}

bool AtspiDirectConnection::flush() {
    while (outStart_ < out_.size()) {
        const ssize_t written =
            ::send(socket_, out_.data() + outStart_, out_.size() - outStart_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        outStart_ += static_cast<size_t>(written);
    }
    out_.clear();
    outStart_ = 0;
    return true;
}

bool AtspiDirectConnection::fill() {
    if (inStart_ == inEnd_) {
        inStart_ = inEnd_ = 0;
    } else if (in_.size() - inEnd_ < readChunk && inStart_ > 0) {
        std::memmove(in_.data(), in_.data() + inStart_, inEnd_ - inStart_);
        inEnd_ -= inStart_;
        inStart_ = 0;
    }
    if (in_.size() - inEnd_ < readChunk) in_.resize(std::max(in_.size() * 2, inEnd_ + readChunk));
    while (true) {
        const ssize_t got = ::recv(socket_, in_.data() + inEnd_, in_.size() - inEnd_, MSG_DONTWAIT);
        if (got > 0) {
            inEnd_ += static_cast<size_t>(got);
            return true;
        }
        if (got == 0) return false;  // end of file: the application closed the connection or ended
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

AtspiDirectConnection::Next AtspiDirectConnection::next(Clock::time_point deadline, DBusWireMessage& message) {
    if (!isOpen()) return Next::closed;
    while (true) {
        const std::string_view buffered(in_.data() + inStart_, inEnd_ - inStart_);
        const std::optional<size_t> size = DBusWire::messageSize(buffered);
        if (!size) {
            close();
            return Next::closed;
        }
        if (*size > 0 && *size <= buffered.size()) {
            if (!DBusWire::parse(buffered.substr(0, *size), message)) {
                close();
                return Next::closed;
            }
            inStart_ += *size;
            if (out_.size() - outStart_ >= eagerWrite && !flush()) {
                close();
                return Next::closed;
            }
            return Next::message;
        }
        // Counted as what is buffered, not where it ends: a read into an emptied buffer starts it again at 0.
        const size_t had = inEnd_ - inStart_;
        if (!flush() || !fill()) {
            close();
            return Next::closed;
        }
        if (inEnd_ - inStart_ > had) continue;
        const int wait = millisecondsUntil(deadline);
        if (wait <= 0) return Next::timeout;
        // Woken by data, the end of file or an error alike: the next read tells which.
        pollfd descriptor{socket_, static_cast<short>(POLLIN | (outStart_ < out_.size() ? POLLOUT : 0)), 0};
        if (::poll(&descriptor, 1, wait) < 0 && errno != EINTR) {
            close();
            return Next::closed;
        }
    }
}

}  // namespace corvane
