#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "native/HeadlessDesktop.hpp"
#include "support/AgentClient.hpp"
#include "support/AgentProcess.hpp"
#include "support/TemporaryDirectory.hpp"

namespace corvane::testing {

/// Waits for `condition` until `deadline` has passed, looking again every 50 ms; whether it held.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

/// A test against the real executable serving the suite's headless desktop through the native backend, with one
/// authenticated connection to it.
class NativeAgentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { HeadlessDesktop::start(); }

    void SetUp() override {
        agent = std::make_unique<AgentProcess>(directory, socketPath, std::nullopt,
                                               [] { setenv("CORVANE_COMPUTER_USE_BACKEND", "native", 1); });
        client = AgentClient::connectWhenReady(socketPath, std::chrono::seconds(10));
        ASSERT_TRUE(client.isConnected()) << agent->standardError();
    }

    /// One request and its answer; {"noAnswer": true} when none came within `timeout`.
    nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        nlohmann::json request{{"id", ++lastId}, {"method", method}, {"token", AgentProcess::token}};
        if (!params.empty()) request["params"] = params;
        client.send(request.dump() + "\n");
        const std::optional<std::string> line = client.readLine(timeout);
        return line ? nlohmann::json::parse(*line, nullptr, false) : nlohmann::json{{"noAnswer", true}};
    }

    TemporaryDirectory directory;
    std::string socketPath = directory.file("agent.sock");
    std::unique_ptr<AgentProcess> agent;
    AgentClient client;
    int lastId = 0;
};

}  // namespace corvane::testing
