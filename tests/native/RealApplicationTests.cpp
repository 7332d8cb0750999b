// The native backend observing applications people run (a Qt 5 editor, Chromium, Firefox) through the real
// executable: each toolkit's bridge is read only through calls it survives, and what it answers is shown clean.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "native/HeadlessDesktop.hpp"
#include "support/AgentClient.hpp"
#include "support/AgentProcess.hpp"
#include "support/TemporaryDirectory.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::AgentClient;
using testing::AgentProcess;
using testing::DesktopProgram;
using testing::HeadlessDesktop;
using testing::TemporaryDirectory;

/// Whether the process runs (a crashed child of ours lingers as a zombie until reaped, which kill(pid, 0) misses).
bool running(pid_t pid) {
    if (kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

/// Lines of tree text whose listed actions are not words (a key binding, punctuation, an empty name).
std::vector<std::string> garbledActionLines(const std::string& tree) {
    static const std::regex listed(R"(, Secondary Actions: (.*)$)");
    static const std::regex words(R"(^[A-Za-z][A-Za-z0-9 _-]*(, [A-Za-z][A-Za-z0-9 _-]*)*\.?$)");
    std::vector<std::string> garbled;
    std::istringstream lines(tree);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, listed) && !std::regex_match(match[1].str(), words)) garbled.push_back(line);
    }
    return garbled;
}

class RealApplications : public ::testing::Test {
protected:
    static void SetUpTestSuite() { HeadlessDesktop::start(); }

    void SetUp() override {
        agent = std::make_unique<AgentProcess>(directory, socketPath, std::nullopt,
                                               [] { setenv("CORVANE_COMPUTER_USE_BACKEND", "native", 1); });
        client = AgentClient::connectWhenReady(socketPath, 10s);
        ASSERT_TRUE(client.isConnected()) << agent->standardError();
    }

    nlohmann::json call(const std::string& method, const nlohmann::json& params) {
        nlohmann::json request{{"id", ++lastId}, {"method", method}, {"token", AgentProcess::token}, {"params", params}};
        client.send(request.dump() + "\n");
        const std::optional<std::string> line = client.readLine(60s);
        return line ? nlohmann::json::parse(*line, nullptr, false) : nlohmann::json{{"noAnswer", true}};
    }

    nlohmann::json observe(pid_t pid) {
        return call("getAppState", {{"app", "pid:" + std::to_string(pid)}, {"noScreenshot", true}});
    }

    /// Observes the application until its tree holds `expected` (a program that has just started registers with
    /// the accessibility bus, maps its window and loads its document in its own time), within `deadline`.
    void waitForContent(pid_t pid, const std::string& expected, std::chrono::seconds deadline) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        nlohmann::json response;
        while (std::chrono::steady_clock::now() < end && running(pid)) {
            response = observe(pid);
            if (response.value("ok", false) &&
                response["result"]["snapshot"].value("treeText", "").find(expected) != std::string::npos) {
                return;
            }
            std::this_thread::sleep_for(250ms);
        }
        FAIL() << "no \"" << expected << "\" in the tree of pid " << pid << " (running: " << running(pid)
               << "): " << response.dump().substr(0, 2000);
    }

    /// Observes the application `times` times more: every observation answers with a tree holding `expected`,
    /// without object replacement characters or garbled action names, and leaves the application running.
    void observeRepeatedly(pid_t pid, const std::string& expected, int times = 3) {
        for (int i = 0; i < times; ++i) {
            const nlohmann::json response = observe(pid);
            ASSERT_TRUE(response.value("ok", false)) << "observation " << i << ": " << response.dump();
            const std::string tree = response["result"]["snapshot"].value("treeText", "");
            EXPECT_NE(tree.find(expected), std::string::npos) << "observation " << i << ":\n" << tree;
            EXPECT_EQ(tree.find("\xEF\xBF\xBC"), std::string::npos) << "U+FFFC in\n" << tree;
            EXPECT_EQ(garbledActionLines(tree), std::vector<std::string>{}) << tree;
            ASSERT_TRUE(running(pid)) << "the application ended during observation " << i;
        }
    }

    TemporaryDirectory directory;
    std::string socketPath = directory.file("agent.sock");
    std::unique_ptr<AgentProcess> agent;
    AgentClient client;
    int lastId = 0;
};

const std::string formPage = "file://" CORVANE_SOURCE_DIR "/tests/native/pages/form.html";

TEST_F(RealApplications, ObservesAQt5EditorWithoutCrashingItsAccessibilityAdaptor) {
    TemporaryDirectory files;
    const std::string path = files.file("notes.txt");
    std::ofstream(path) << "Remember the milk\n";
    DesktopProgram editor({"featherpad", path});
    waitForContent(editor.pid(), "Remember the milk", 30s);
    observeRepeatedly(editor.pid(), "Remember the milk");
}

TEST_F(RealApplications, ObservesChromiumWithoutEndingItsAccessibilityBridge) {
    TemporaryDirectory profile;
    std::vector<std::string> argv{"chromium",
                                  "--disable-gpu",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--force-renderer-accessibility",
                                  "--user-data-dir=" + profile.file("profile"),
                                  formPage};
    if (geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
    DesktopProgram browser(argv);
    waitForContent(browser.pid(), "Place order", 60s);
    observeRepeatedly(browser.pid(), "Place order");
}

TEST_F(RealApplications, ObservesFirefoxWithWellFormedActionNames) {
    TemporaryDirectory profile;
    setenv("MOZ_ENABLE_ACCESSIBILITY", "1", 1);
    DesktopProgram browser({"firefox-esr", "--no-remote", "-profile", profile.file(""), formPage});
    waitForContent(browser.pid(), "Place order", 60s);
    observeRepeatedly(browser.pid(), "Place order");
}

}  // namespace
}  // namespace corvane
