// Agent mode end to end: the real executable on a temporary socket, spoken to over the wire.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/AgentClient.hpp"
#include "support/AgentProcess.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::AgentClient;
using testing::AgentProcess;
using testing::TemporaryDirectory;

constexpr const char* token = AgentProcess::token;
constexpr uid_t otherUser = 65534;

// Builds one request line; the closing newline is what ends it on the wire. Passing nullopt leaves
// the token field out altogether, which is different from sending a wrong one.
std::string request(int id, const std::string& method, std::optional<std::string> requestToken = token) {
    nlohmann::json object{{"id", id}, {"method", method}};
    if (requestToken) object["token"] = *requestToken;
    return object.dump() + "\n";
}

// Parsing runs with exceptions off: no line gives a null value, and malformed text gives a
// discarded one.
nlohmann::json parsed(const std::optional<std::string>& line) {
    return line ? nlohmann::json::parse(*line, nullptr, false) : nlohmann::json();
}

// Without an error field the raw line is returned, so a failed comparison shows what the agent
// really answered.
std::string errorMessage(const std::optional<std::string>& line) {
    const nlohmann::json response = parsed(line);
    return response.contains("error") ? response["error"].value("message", "") : "no error in " + line.value_or("");
}

// Each test gets its own directory and socket path. The directory must be declared first because
// the path is built from it. An agent local to a test body is destroyed before the fixture, so it
// is gone when the directory is removed.
class AgentSocketEndToEnd : public ::testing::Test {
protected:
    TemporaryDirectory directory;
    std::string socketPath = directory.file("agent.sock");
};

TEST_F(AgentSocketEndToEnd, AuthenticatesByTokenAndKeepsCheckingEveryRequest) {
    AgentProcess agent(directory, socketPath);
    AgentClient client = AgentClient::connectWhenReady(socketPath);
    ASSERT_TRUE(client.isConnected()) << agent.standardError();

    // A wrong token is answered with an error but does not close the connection: the next request
    // uses the same client.
    client.send(request(1, "handshake", "wrong"));
    EXPECT_EQ(errorMessage(client.readLine()), "invalid computer-use agent token");
    client.send(request(2, "handshake"));
    const nlohmann::json handshake = parsed(client.readLine());
    EXPECT_EQ(handshake["id"], 2);
    EXPECT_EQ(handshake["ok"], true);
    EXPECT_EQ(handshake["result"]["provider"], "corvane-computer-use-macos");
    EXPECT_EQ(handshake["result"]["protocolVersion"], 1);
    // The handshake before this one succeeded, yet a request without a token is still refused, so
    // the connection itself carries no authorization.
    client.send(request(3, "handshake", std::nullopt));
    EXPECT_EQ(errorMessage(client.readLine()), "invalid computer-use agent token");

    // lstat examines the path itself without following a link; the mode must let only the owner
    // read and write.
    struct stat status {};
    ASSERT_EQ(lstat(socketPath.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(AgentSocketEndToEnd, FramesLinesTheWayTheProtocolSays) {
    AgentProcess agent(directory, socketPath);
    {
        SCOPED_TRACE("two requests in one write are both answered, in order");
        AgentClient client = AgentClient::connectWhenReady(socketPath);
        client.send(request(1, "handshake") + request(2, "handshake"));
        EXPECT_EQ(parsed(client.readLine())["id"], 1);
        EXPECT_EQ(parsed(client.readLine())["id"], 2);
    }
    {
        SCOPED_TRACE("a blank line and invalid JSON get no answer and the connection stays");
        AgentClient client = AgentClient::connect(socketPath);
        client.send("\n{\"id\": 1, \"method\": \n");
        EXPECT_TRUE(client.staysSilent(150ms));
        client.send(request(3, "handshake"));
        EXPECT_EQ(parsed(client.readLine())["id"], 3);
    }
    {
        SCOPED_TRACE("a last request without newline before end of stream is answered");
        AgentClient client = AgentClient::connect(socketPath);
        std::string last = request(4, "handshake");
        last.pop_back();
        client.send(last);
        client.shutdownWrite();
        EXPECT_EQ(parsed(client.readLine())["id"], 4);
        EXPECT_TRUE(client.waitForEndOfStream());
    }
    {
        SCOPED_TRACE("valid JSON that no request can carry is answered by its id, after the token check");
        AgentClient client = AgentClient::connect(socketPath);
        client.send(R"({"id":6,"method":"click","token":"e2e-token","params":{"app":"Scribe","x":1e400,"y":1}})"
                    "\n"
                    R"({"id":7,"method":"typeText","token":"e2e-token","params":{"app":"Scribe","text":"\ud83d"}})"
                    "\n"
                    R"({"id":8,"method":"typeText","token":"wrong","params":{"text":"\ud83d"}})"
                    "\n");
        const nlohmann::json huge = parsed(client.readLine());
        EXPECT_EQ(huge["id"], 6);
        EXPECT_EQ(huge["error"]["code"], "invalid_argument");
        EXPECT_EQ(huge["error"]["message"], "request holds a number beyond the range of a double");
        const nlohmann::json lone = parsed(client.readLine());
        EXPECT_EQ(lone["id"], 7);
        EXPECT_EQ(lone["error"]["code"], "invalid_argument");
        EXPECT_NE(lone["error"]["message"].get<std::string>().find("unpaired UTF-16 surrogate"), std::string::npos);
        const nlohmann::json denied = parsed(client.readLine());
        EXPECT_EQ(denied["id"], 8);
        EXPECT_EQ(denied["error"]["code"], "permission_denied");
    }
    {
        SCOPED_TRACE("invalid UTF-8 ends the connection without an answer");
        AgentClient client = AgentClient::connect(socketPath);
        client.send("{\"id\":5,\"method\":\"handshake\",\"token\":\"e2e-token\",\"x\":\"\xff\"}\n");
        EXPECT_TRUE(client.waitForEndOfStream());
        EXPECT_EQ(client.readLine(), std::nullopt);
    }
    EXPECT_FALSE(agent.waitForExit(0ms)) << "none of this ends the agent";
}

TEST_F(AgentSocketEndToEnd, TerminateAnswersThenExitsCleanlyLeavingTheSocketFile) {
    AgentProcess agent(directory, socketPath);
    AgentClient client = AgentClient::connectWhenReady(socketPath);
    client.send(request(3, "terminate"));
    // The whole line is compared as text, which pins the key order and spacing as well as the
    // values.
    EXPECT_EQ(client.readLine(), R"({"id":3,"ok":true,"result":{"ok":true}})");
    EXPECT_EQ(agent.waitForExit(1s), 0);
    EXPECT_EQ(agent.standardError(), "");
    struct stat status {};
    // A successful lstat shows that the socket file is still there after the agent has exited.
    EXPECT_EQ(lstat(socketPath.c_str(), &status), 0);
}

TEST_F(AgentSocketEndToEnd, SocketPathsThatCannotBeServedEndTheAgentAtStart) {
    std::string longest = directory.path() + "/";
    // Pads the path to exactly 103 bytes: a directory path of 16 bytes plus the slash makes 17, so
    // 86 letters are added.
    longest += std::string(103 - longest.size(), 's');
    const std::string regularFile = directory.file("regular");
    std::ofstream(regularFile) << "keep me";
    const std::string staleSocket = directory.file("stale.sock");
    ASSERT_TRUE(testing::leaveStaleSocket(staleSocket));
    {
        // The block ends this agent before the failing cases start.
        SCOPED_TRACE("a 103-byte path binds");
        AgentProcess agent(directory, longest);
        AgentClient client = AgentClient::connectWhenReady(longest);
        ASSERT_TRUE(client.isConnected());
        client.send(request(1, "handshake"));
        EXPECT_EQ(parsed(client.readLine())["ok"], true);
    }
    struct Case {
        std::string path;
        std::string error;
    };
    // The first case is one byte over the longest path that binds, 104 in all. The other two paths
    // are already occupied, by a regular file and by a socket left behind.
    const Case cases[] = {
        {longest + "s", R"(coded("invalid_argument", "computer-use socket path is too long"))"},
        {regularFile, R"(coded("invalid_argument", "refusing to replace non-socket file at computer-use socket path"))"},
        {staleSocket, R"(coded("accessibility_error", "failed to bind computer-use socket: Address already in use"))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        AgentProcess agent(directory, c.path);
        // A failed start also exits with status 0, so only the text on standard error tells the
        // cases apart. Waiting for the exit first ensures that the text is complete when it is
        // read.
        EXPECT_EQ(agent.waitForExit(5s), 0);
        EXPECT_EQ(agent.standardError(), "failed to start computer-use socket: " + c.error + "\n");
    }
    // The refusal must leave the regular file's contents untouched.
    std::ifstream kept(regularFile);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
}

TEST_F(AgentSocketEndToEnd, PeerOfAnotherUserIsRefusedEvenWithTheRightToken) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the agent as another user";
    // The agent runs as another user and this test, as root, is the foreign peer: root may connect to any
    // socket file, and the agent's own user is not root.
    ASSERT_EQ(chmod(directory.path().c_str(), 0777), 0);
    // The directory was opened to everyone above because the agent, no longer root, has to create
    // its socket there.
    AgentProcess agent(directory, socketPath, otherUser);
    AgentClient client = AgentClient::connectWhenReady(socketPath);
    ASSERT_TRUE(client.isConnected()) << agent.standardError();
    // Two requests on one connection show that a refusal is given per request and leaves the
    // connection open.
    for (int id = 1; id <= 2; ++id) {
        client.send(request(id, "handshake"));
        EXPECT_EQ(errorMessage(client.readLine()), "computer-use agent peer is not authorized");
    }
    // A refused terminate must have no effect, so the agent is expected to be still running 100 ms
    // later.
    client.send(request(3, "terminate"));
    EXPECT_EQ(errorMessage(client.readLine()), "computer-use agent peer is not authorized");
    EXPECT_FALSE(agent.waitForExit(100ms));
}

}  // namespace
}  // namespace corvane
