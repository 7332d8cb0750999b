/*
 * Runs an agent runtime on the test's thread against a client on a second thread, over a socket in
 * a temporary directory, and checks what ends a run: the launch deadline, the idle deadline, a
 * terminate request, or a listener that cannot start. Time is measured on the real clock, so lower
 * bounds follow the deadlines and upper bounds leave room for a slow machine.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/runtime/AgentRuntime.hpp"
#include "support/AgentClient.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Seconds = AgentRuntime::Duration;
using testing::AgentClient;
using testing::TemporaryDirectory;

constexpr const char* token = "runtime-token";

// The newline ends a request on the socket; the default token is the one the runtime is started
// with.
std::string request(int id, const std::string& method, const std::string& requestToken = token) {
    return nlohmann::json{{"id", id}, {"method", method}, {"token", requestToken}}.dump() + "\n";
}

/// Runs an agent runtime with short deadlines on this thread while `client` runs on another; returns what the
/// runtime wrote to standard error and how long it ran.
class AgentRuntimeTest : public ::testing::Test {
protected:
    struct Outcome {
        std::string standardError;
        std::chrono::steady_clock::duration ran;
    };

    // A failed ASSERT inside the client leaves just the client function; the runtime still ends by
    // itself at a deadline, so the join can return.
    Outcome run(Seconds launchDeadline, Seconds idleDeadline, const std::function<void(const std::string&)>& client,
                std::string path = {}) {
        if (path.empty()) path = socketPath;
        MainQueue mainQueue;
        auto runtime =
            std::make_unique<AgentRuntime>(path, token, backend->platform(), mainQueue, launchDeadline, idleDeadline);
        ::testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        std::thread clientThread([&] { client(path); });
        mainQueue.run(*runtime);
        const auto ran = std::chrono::steady_clock::now() - start;
        runtime.reset();  // as the process would exit: open connections end
        // Must come after the reset: a client in waitForEndOfStream returns once its connection
        // ends, and joining first could block for good.
        clientThread.join();
        return {::testing::internal::GetCapturedStderr(), ran};
    }

    TemporaryDirectory directory;
    std::string socketPath = directory.file("agent.sock");
    std::unique_ptr<SimulatedDesktop> backend = SimulatedDesktop::fromSceneText(embeddedDefaultScene(), "default");
};

TEST_F(AgentRuntimeTest, UnclaimedProcessEndsAtTheLaunchDeadlineEvenWithWrongTokensArriving) {
    auto outcome = run(Seconds(0.2), Seconds(5), [](const std::string& path) {
        AgentClient client = AgentClient::connectWhenReady(path);
        ASSERT_TRUE(client.isConnected());
        for (int id = 1; id <= 3; ++id) {
            // These requests must not claim the process; counting one as a session would move the
            // end from 0.2 s to the 5 s idle deadline.
            client.send(request(id, "handshake", "wrong"));
            client.readLine();
            std::this_thread::sleep_for(20ms);
        }
        client.waitForEndOfStream();
    });
    EXPECT_EQ(outcome.standardError, "computer-use agent received no authenticated session before its deadline\n");
    EXPECT_GE(outcome.ran, 200ms);
    EXPECT_LT(outcome.ran, 3s);
}

TEST_F(AgentRuntimeTest, ClaimedProcessEndsOneIdleDeadlineAfterItsLastRequest) {
    std::chrono::steady_clock::time_point lastAnswer;
    auto outcome = run(Seconds(0.3), Seconds(0.5), [&](const std::string& path) {
        AgentClient client = AgentClient::connectWhenReady(path);
        ASSERT_TRUE(client.isConnected());
        // Requests spaced more closely than the idle deadline keep the process alive past the launch deadline.
        for (int id = 1; id <= 5; ++id) {
            client.send(request(id, "handshake"));
            EXPECT_TRUE(client.readLine());
            lastAnswer = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(100ms);
        }
        client.waitForEndOfStream();
        EXPECT_GE(std::chrono::steady_clock::now() - lastAnswer, 500ms);
    });
    // The half second is reported as 0 because the message gives whole seconds.
    EXPECT_EQ(outcome.standardError, "computer-use agent received no request for 0 seconds\n");
    // Four pauses of 100 ms lie between the first and the fifth request, then 500 ms of idling:
    // 400 + 500 = 900.
    EXPECT_GE(outcome.ran, 900ms);
}

TEST_F(AgentRuntimeTest, TerminateRequestEndsTheRunAtOnceAndLeavesTheSocketFile) {
    auto outcome = run(Seconds(5), Seconds(5), [](const std::string& path) {
        AgentClient client = AgentClient::connectWhenReady(path);
        ASSERT_TRUE(client.isConnected());
        client.send(request(3, "terminate"));
        EXPECT_EQ(client.readLine(), R"({"id":3,"ok":true,"result":{"ok":true}})");
    });
    EXPECT_EQ(outcome.standardError, "");
    EXPECT_LT(outcome.ran, 2s) << "well before the 5 s deadlines";
    // lstat succeeds only if the path still exists, which shows that ending the run did not remove
    // the socket file.
    struct stat status {};
    EXPECT_EQ(lstat(socketPath.c_str(), &status), 0);
}

TEST_F(AgentRuntimeTest, ListenerThatCannotStartEndsTheRunWithoutDeadlines) {
    // The path is 5 + 100 = 105 characters, refused as too long, and the client does nothing
    // because there is no listener to connect to.
    auto outcome = run(Seconds(5), Seconds(5), [](const std::string&) {}, "/tmp/" + std::string(100, 'x'));
    EXPECT_EQ(outcome.standardError,
              "failed to start computer-use socket: coded(\"invalid_argument\", \"computer-use socket path is too "
              "long\")\n");
    EXPECT_LT(outcome.ran, 2s) << "no deadline was waited for";
}

}  // namespace
}  // namespace corvane
