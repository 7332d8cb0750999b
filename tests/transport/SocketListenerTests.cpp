/*
 * Tests the socket listener end to end, with real clients on a Unix socket in a temporary
 * directory and the simulated desktop behind it. The fixture hands the listener callbacks that
 * count claims, handled requests and terminations; they run while clients wait on the test thread,
 * so tests poll for effects that may follow a response. A derived fixture blocks the callback
 * after the first response, which freezes that connection and lets a test hang up or queue
 * requests behind it. Every client speaks in JSON lines, and its first accepted token
 * authenticates the connection.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "ComputerUseMacOS/transport/SocketListener.hpp"
#include "support/AgentClient.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::AgentClient;
using testing::TemporaryDirectory;

constexpr const char* token = "listener-token";

// The newline ends the frame; without it the listener would go on waiting for the rest of the
// line. The token defaults to the one the listener expects.
std::string request(int id, const std::string& method, const std::string& requestToken = token) {
    return nlohmann::json{{"id", id}, {"method", method}, {"token", requestToken}}.dump() + "\n";
}

/// Polls `condition` for up to two seconds.
template <typename Condition>
bool eventually(Condition condition) {
    // Generous: it returns as soon as the condition holds, and a loaded machine can be slow to schedule.
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // Reached after 2000 sleeps of 5 ms, so ten seconds or more. The last check catches a
    // condition that became true during the final sleep.
    return condition();
}

class SocketListenerTest : public ::testing::Test {
protected:
    // The callbacks point into the fixture, so a listener must not outlive it; tests keep theirs
    // in local variables. Requests are counted through a virtual call, which lets a derived
    // fixture block there.
    std::unique_ptr<SocketListener> makeListener(const std::string& path) {
        return std::make_unique<SocketListener>(
            path, token, backend->platform(), [this] { ++claims; }, [this] { onRequestHandled(); },
            [this] { ++terminations; });
    }
    // Turns a failed start into "code: message" so that outcomes can be compared as text. The
    // listener is local and is gone on return, also after a successful start. Exceptions of other
    // types pass through and fail the test.
    std::string errorOfStart(const std::string& path) {
        auto listener = makeListener(path);
        try {
            listener->start();
        } catch (const ProviderError& error) {
            return error.code() + ": " + error.message();
        }
        return "started";
    }
    std::unique_ptr<SocketListener> startListener() {
        auto listener = makeListener(socketPath);
        listener->start();
        return listener;
    }
    /// A connection whose first request has authenticated it.
    AgentClient authenticatedClient() {
        // Reading the answer proves that authentication is done. The callback that follows the
        // write may still be on its way, so callers that depend on it wait for the counter to
        // reach 2.
        AgentClient client = AgentClient::connect(socketPath);
        EXPECT_TRUE(client.send(request(1, "handshake")));
        EXPECT_TRUE(client.readLine());
        return client;
    }
    // Called twice for a request on an authenticated connection: before it is handled and after
    // its response is written.
    virtual void onRequestHandled() { ++requestsHandled; }

    TemporaryDirectory directory;
    // Built from the directory, which must therefore stay declared above it.
    std::string socketPath = directory.file("agent.sock");
    std::unique_ptr<SimulatedDesktop> backend = SimulatedDesktop::fromSceneText(embeddedDefaultScene(), "default");
    // Atomic because the listener's threads increment these while the test reads them.
    std::atomic<int> claims{0};
    std::atomic<int> requestsHandled{0};
    std::atomic<int> terminations{0};
};

TEST_F(SocketListenerTest, BindFailuresNameTheirCauseAndNeverTouchTheFileInTheWay) {
    const std::string regularFile = directory.file("regular");
    std::ofstream(regularFile) << "keep me";

    const std::string staleSocket = directory.file("stale");
    ASSERT_TRUE(testing::leaveStaleSocket(staleSocket));

    std::string longest = directory.path() + "/";
    // Fills the path up to exactly the allowed length, which requires the temporary directory's
    // own path to be shorter than that. One more character in the next case must then be refused.
    longest += std::string(SocketListener::maxSocketPathLength - longest.size(), 'p');
    ASSERT_EQ(longest.size(), 103u);

    struct Case {
        std::string path;
        std::string outcome;
    };
    const Case cases[] = {
        {longest, "started"},
        {longest + "q", "invalid_argument: computer-use socket path is too long"},
        {regularFile, "invalid_argument: refusing to replace non-socket file at computer-use socket path"},
        {staleSocket, "accessibility_error: failed to bind computer-use socket: Address already in use"},
        {directory.file("missing/agent.sock"),
         "accessibility_error: failed to bind computer-use socket: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(errorOfStart(c.path), c.outcome);
    }

    // Read after all cases have run, so it shows that the refused start left the content alone.
    std::ifstream kept(regularFile);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
    struct stat status {};
    EXPECT_EQ(lstat(staleSocket.c_str(), &status), 0);
    EXPECT_EQ(lstat(longest.c_str(), &status), 0) << "stopping leaves the socket file in place";
}

TEST_F(SocketListenerTest, SocketIsOwnerOnlyAndStopEndsAcceptingPromptly) {
    const std::string& path = socketPath;
    const mode_t previousMask = umask(0);  // even a permissive process mask yields an owner-only socket
    auto listener = startListener();
    // The mask applies to the whole process, so it is restored at once. The socket file already
    // exists by now, because start creates it before returning.
    umask(previousMask);

    struct stat status {};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const auto before = std::chrono::steady_clock::now();
    listener->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    // A second stop must be harmless, and the listener's destructor still runs after both.
    listener->stop();
    // The socket file is still there, but nobody accepts on it any more, so connecting fails.
    EXPECT_FALSE(AgentClient::connect(path).isConnected());
    EXPECT_EQ(lstat(path.c_str(), &status), 0);
}

TEST_F(SocketListenerTest, FirstAuthenticationClaimsLaterOnesAreRetainedWithIdentitiesInAcceptOrder) {
    auto listener = startListener();

    AgentClient first = AgentClient::connect(socketPath);
    // A wrong token is answered and leaves the connection open; the retry below uses the same one.
    ASSERT_TRUE(first.send(request(1, "handshake", "wrong")));
    ASSERT_TRUE(first.readLine());
    EXPECT_EQ(claims, 0);
    EXPECT_EQ(requestsHandled, 0) << "an unauthenticated request is no activity";

    ASSERT_TRUE(first.send(request(2, "handshake")));
    ASSERT_TRUE(first.readLine());
    // Checked without polling, so the claim must be counted before the response reaches the
    // client.
    EXPECT_EQ(claims, 1);
    EXPECT_TRUE(eventually([&] { return requestsHandled == 2; })) << "before handling and after writing";

    // On an authenticated connection every request is still checked, and still counts as activity.
    ASSERT_TRUE(first.send(request(3, "handshake", "wrong")));
    auto rejected = nlohmann::json::parse(*first.readLine());
    EXPECT_EQ(rejected["error"]["message"], "invalid computer-use agent token");
    // The refused request adds two calls like any other on this connection: 2 + 2 = 4.
    EXPECT_TRUE(eventually([&] { return requestsHandled == 4; }));

    AgentClient second = AgentClient::connect(socketPath);
    ASSERT_TRUE(second.send(request(4, "handshake")));
    auto answer = nlohmann::json::parse(*second.readLine());
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(claims, 1);

    auto ids = listener->authenticatedConnections();
    // Sorted so that the check doesn't depend on the order in which the listener returns the ids.
    std::sort(ids.begin(), ids.end(), [](auto a, auto b) { return a.rawValue < b.rawValue; });
    EXPECT_EQ(ids, (std::vector<AgentSessionConnectionID>{{1}, {2}}));

    first.close();
    // The listener learns of the close on its own time, so the removal is polled for. The claim
    // stays after the claiming connection is gone.
    EXPECT_TRUE(eventually([&] { return listener->authenticatedConnections().size() == 1; }));
    EXPECT_TRUE(listener->wasClaimed());
}

TEST_F(SocketListenerTest, TerminateIsAnsweredAndOnlyScheduled) {
    auto listener = startListener();
    AgentClient client = AgentClient::connect(socketPath);
    ASSERT_TRUE(client.send(request(3, "terminate")));
    EXPECT_EQ(client.readLine(), R"({"id":3,"ok":true,"result":{"ok":true}})");
    // Termination is scheduled once the response has been written, so it may trail the client's read.
    EXPECT_TRUE(eventually([&] { return terminations == 1; }));
}

/// Holds the connection thread in its callback after the response of the first authenticated request, the
/// way a long method would.
class BusyConnectionTest : public SocketListenerTest {
protected:
    void onRequestHandled() override {
        // The first call comes before the handshake is handled and the second after its response
        // is written, so only the second blocks. Later calls, made once the connection is
        // released, count and return.
        if (++requestsHandled != 2) return;
        std::unique_lock lock(mutex);
        // The predicate is tested before waiting, so a release that comes before the callback gets
        // here is not lost.
        released.wait(lock, [this] { return release; });
    }
    void releaseConnection() {
        {
            // The flag changes under the mutex so that the waiting thread can't miss it between
            // testing the predicate and going to sleep.
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
    }
    /// Handshakes with the ids 2, 3, ... to queue behind the held one.
    static std::string queuedRequests(int count) {
        std::string requests;
        // Starts at 2 because the authenticating handshake used id 1. A count of 50 gives the ids
        // 2 to 51.
        for (int id = 2; id < 2 + count; ++id) requests += request(id, "handshake");
        return requests;
    }
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
};

TEST_F(BusyConnectionTest, HangupOfABusyConnectionLeavesTheSessionAtOnce) {
    auto listener = startListener();
    AgentClient client = authenticatedClient();
    ASSERT_EQ(listener->authenticatedConnections().size(), 1u);
    ASSERT_TRUE(eventually([&] { return requestsHandled == 2; })) << "the connection thread is now held";

    client.close();
    // The connection's own thread is still blocked in the callback, so the hang-up has to be
    // noticed without it. Releasing first would let an ordinary end of stream pass the test.
    EXPECT_TRUE(eventually([&] { return listener->authenticatedConnections().empty(); }));
    releaseConnection();
}

TEST_F(SocketListenerTest, UnauthenticatedLinesAreBoundedAuthenticatedOnesAreNot) {
    auto listener = startListener();
    const std::string oversized(SocketListener::maxUnauthenticatedLineBytes + 1, 'x');

    AgentClient stranger = AgentClient::connect(socketPath);
    // The result is not checked, since the listener may hang up while bytes are still being sent.
    stranger.send(oversized);  // no newline: the agent would otherwise buffer without end
    EXPECT_TRUE(stranger.waitForEndOfStream());

    // Within the bound, a long first line is still a request; once authenticated, any length is.
    AgentClient client = AgentClient::connect(socketPath);
    // The spaces stand between two JSON tokens and don't change the request. The rest of the line
    // takes 55 bytes with its newline, so the whole ends 45 bytes below the bound.
    const std::string padding(SocketListener::maxUnauthenticatedLineBytes - 100, ' ');
    ASSERT_TRUE(client.send(R"({"id":1,"method":"handshake","token":")" + std::string(token) + "\"" + padding + "}\n"));
    ASSERT_TRUE(client.readLine());
    // The 4 MiB sit in a member the handshake doesn't need, so the request stays valid and its
    // length is the only unusual thing about it.
    ASSERT_TRUE(client.send(R"({"id":2,"method":"handshake","pad":")" + std::string(4 * 1024 * 1024, 'p') +
                            R"(","token":")" + token + "\"}\n"));
    const auto answer = client.readLine();
    ASSERT_TRUE(answer);
    EXPECT_EQ(nlohmann::json::parse(*answer)["id"], 2);
}

TEST_F(BusyConnectionTest, RequestsOfAPeerThatHasClosedAreNotRun) {
    auto listener = startListener();
    AgentClient client = authenticatedClient();
    ASSERT_TRUE(eventually([&] { return requestsHandled == 2; })) << "the connection thread is now held";
    // Sent while the connection is held, so all 50 requests are waiting when the peer closes.
    ASSERT_TRUE(client.send(queuedRequests(50)));
    client.close();
    releaseConnection();
    ASSERT_TRUE(eventually([&] { return listener->authenticatedConnections().empty(); }));
    // That nothing happens can't be polled for, so this gives a wrongly run request time to raise
    // the counter.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(requestsHandled, 2) << "a queued request of the departed peer ran";
}

TEST_F(BusyConnectionTest, APeerThatOnlyStoppedWritingStillGetsEveryAnswer) {
    auto listener = startListener();
    AgentClient client = authenticatedClient();
    ASSERT_TRUE(eventually([&] { return requestsHandled == 2; }));
    ASSERT_TRUE(client.send(queuedRequests(50)));
    // Closes only the sending direction. The listener reads an end of stream as it would after a
    // full close, but this client can still receive and must not be treated as departed.
    client.shutdownWrite();
    releaseConnection();
    // The answers must arrive complete and in the order of the requests, ids 2 to 51.
    for (int id = 2; id < 52; ++id) {
        const auto answer = client.readLine();
        ASSERT_TRUE(answer) << id;
        EXPECT_EQ(nlohmann::json::parse(*answer)["id"], id);
    }
    // With the last answer written and no more input to come, the listener closes its side too.
    EXPECT_TRUE(client.waitForEndOfStream());
}

TEST_F(SocketListenerTest, DestructionEndsOpenConnections) {
    auto listener = startListener();
    AgentClient client = authenticatedClient();
    // The client is idle and hasn't closed, so the end of stream it then sees can only come from
    // the listener's destructor.
    listener.reset();
    EXPECT_TRUE(client.waitForEndOfStream());
}

}  // namespace
}  // namespace corvane
