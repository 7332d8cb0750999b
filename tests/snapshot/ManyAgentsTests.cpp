// Many agents on one provider, each in its own session, observing and acting by index at the same time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/transport/SocketListener.hpp"
#include "support/AgentClient.hpp"
#include "support/TemporaryDirectory.hpp"

namespace corvane {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

int indexOfLine(const std::string& treeText, const std::string& label) {
    std::istringstream lines(treeText);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(label) != std::string::npos) return std::stoi(line.substr(line.find_first_not_of('\t')));
    }
    return -1;
}

TEST(ManyAgents, SixtyFourSessionsActByIndexWithoutEvictingEachOther) {
    constexpr int agents = 64;
    constexpr int rounds = 4;
    testing::TemporaryDirectory directory;
    const std::string path = directory.file("agent.sock");
    auto desktop = SimulatedDesktop::fromSceneText(embeddedDefaultScene(), "default");
    SocketListener listener(path, std::string("token"), desktop->platform(), [] {}, [] {}, [] {});
    listener.start();

    // Every agent connects before any observes, as a fleet started at once does.
    std::vector<testing::AgentClient> clients;
    for (int agent = 0; agent < agents; ++agent) {
        clients.push_back(testing::AgentClient::connectWhenReady(path));
        ASSERT_TRUE(clients.back().isConnected()) << agent;
    }
    std::atomic<int> ready{0};
    std::atomic<int> actions{0};
    std::atomic<int> refusals{0};
    std::atomic<int> failures{0};
    std::vector<std::string> firstFailure(agents);
    std::vector<std::thread> threads;
    for (int agent = 0; agent < agents; ++agent) {
        threads.emplace_back([&, agent] {
            testing::AgentClient& client = clients[static_cast<size_t>(agent)];
            int id = 0;
            auto send = [&](const std::string& method, json params) -> json {
                params["app"] = "Preferences";
                params["session"] = "agent-" + std::to_string(agent);
                params["noScreenshot"] = true;
                client.send(json{{"id", ++id}, {"method", method}, {"token", "token"}, {"params", params}}.dump() +
                            "\n");
                const auto line = client.readLine(60s);
                return line ? json::parse(*line) : json{{"error", {{"code", "no answer"}}}};
            };
            ++ready;
            while (ready < agents) std::this_thread::yield();
            for (int round = 0; round < rounds; ++round) {
                const json observed = send("getAppState", json::object());
                const int index = observed.contains("result")
                                      ? indexOfLine(observed["result"]["snapshot"]["treeText"], "Show hidden files")
                                      : -1;
                const json clicked = send("click", {{"elementIndex", index}});
                ++actions;
                if (clicked.contains("result")) continue;
                const std::string code = clicked["error"].value("code", "");
                if (code == "element_not_found") ++refusals;
                else ++failures;
                if (firstFailure[static_cast<size_t>(agent)].empty())
                    firstFailure[static_cast<size_t>(agent)] = clicked.dump();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(actions, agents * rounds);
    EXPECT_EQ(refusals, 0) << "the check box never changes what it is, so no index can become stale";
    EXPECT_EQ(failures, 0);
    for (const std::string& failure : firstFailure) {
        if (!failure.empty()) {
            ADD_FAILURE() << failure;
            break;
        }
    }
}

}  // namespace
}  // namespace corvane
