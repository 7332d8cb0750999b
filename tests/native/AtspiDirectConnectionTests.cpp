#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "ComputerUseMacOS/platform/native/AtspiDirectConnection.hpp"
#include "ComputerUseMacOS/platform/native/NativeReferences.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

/// A bridge's peer-to-peer end as far as the connection meets it: it accepts one client on an abstract socket,
/// answers its authentication, takes whatever it sends, and writes the replies the test gives it.
class FakeBridge {
public:
    FakeBridge() : address_("unix:abstract=corvane-direct-test-" + std::to_string(getpid())) {
        listening_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        const std::string abstract = address_.substr(address_.find('=') + 1);
        std::memcpy(name.sun_path + 1, abstract.data(), abstract.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract.size());
        if (bind(listening_, reinterpret_cast<sockaddr*>(&name), length) != 0 || listen(listening_, 1) != 0) {
            ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
        }
        server_ = std::thread([this] { serve(); });
    }
    ~FakeBridge() {
        stopping_ = true;
        shutdown(listening_, SHUT_RDWR);
        if (peer_ >= 0) shutdown(peer_, SHUT_RDWR);
        server_.join();
        if (peer_ >= 0) close(peer_);
        close(listening_);
    }

    const std::string& address() const { return address_; }

    /// Writes a reply to `serial` holding one string, and returns once it is in the client's socket.
    void reply(uint32_t serial, const std::string& text) {
        DBusMessageRef message(dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN));
        dbus_message_set_serial(message.get(), 1000 + serial);
        dbus_message_set_reply_serial(message.get(), serial);
        const char* value = text.c_str();
        dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID);
        char* bytes = nullptr;
        int length = 0;
        ASSERT_TRUE(dbus_message_marshal(message.get(), &bytes, &length));
        while (!authenticated_) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(send(peer_, bytes, static_cast<size_t>(length), MSG_NOSIGNAL), length);
        dbus_free(bytes);
    }

private:
    void serve() {
        peer_ = accept(listening_, nullptr, nullptr);
        if (peer_ < 0) return;
        std::string received;
        char buffer[4096];
        while (!stopping_) {
            const ssize_t got = recv(peer_, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            received.append(buffer, static_cast<size_t>(got));
            if (!authenticated_ && received.find("\r\n") != std::string::npos) {
                const std::string ok = "OK 0123456789abcdef0123456789abcdef\r\n";
                send(peer_, ok.data(), ok.size(), MSG_NOSIGNAL);
                authenticated_ = true;
            }
        }
    }

    std::string address_;
    int listening_ = -1;
    int peer_ = -1;
    std::thread server_;
    std::atomic<bool> authenticated_{false}, stopping_{false};
};

TEST(AtspiDirectConnection, HandsOverAnAnswerThatCameIntoAnEmptiedBufferWithoutWaiting) {
    FakeBridge bridge;
    AXError error = AXError::failure;
    auto connection = AtspiDirectConnection::connect(bridge.address(), AtspiDirectConnection::Clock::now() + 5s, error);
    ASSERT_TRUE(connection) << static_cast<int>(error);
    DBusWireMessage message;

    // A long answer fills the buffer and is handed over whole, leaving it empty.
    const uint32_t first = connection->queue(":1.1", "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Text",
                                             "GetText", {});
    bridge.reply(first, std::string(20000, 'x'));
    ASSERT_EQ(connection->next(AtspiDirectConnection::Clock::now() + 5s, message),
              AtspiDirectConnection::Next::message);
    EXPECT_EQ(message.replySerial, first);

    // A short answer that has already come is read into the emptied buffer from its start, and handed over at
    // once: it must not count as nothing read (and be left waiting until the deadline).
    const uint32_t second = connection->queue(":1.1", "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Text",
                                              "GetText", {});
    bridge.reply(second, "short");
    ASSERT_EQ(connection->next(AtspiDirectConnection::Clock::now(), message), AtspiDirectConnection::Next::message);
    EXPECT_EQ(message.replySerial, second);

    // Nothing more has come: a deadline already passed ends the wait at once.
    EXPECT_EQ(connection->next(AtspiDirectConnection::Clock::now(), message), AtspiDirectConnection::Next::timeout);
}

TEST(AtspiDirectConnection, RefusesAnAddressItCannotUseAndAPeerThatIsNotThere) {
    AXError error = AXError::success;
    const auto deadline = AtspiDirectConnection::Clock::now() + 1s;
    EXPECT_FALSE(AtspiDirectConnection::connect("tcp:host=localhost,port=1", deadline, error));
    EXPECT_FALSE(AtspiDirectConnection::connect("unix:path=%zz", deadline, error));
    EXPECT_FALSE(AtspiDirectConnection::connect("unix:abstract=corvane-nobody-listens-here", deadline, error));
}

}  // namespace
}  // namespace corvane
