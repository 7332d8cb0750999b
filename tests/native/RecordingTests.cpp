// A window of a real application recorded with the client into a scene replays on the simulated desktop with the
// tree text the native backend rendered while recording and the pixels it captured, without the text of
// password fields; an application that stops answering while it is recorded is reported, not recorded.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "native/HeadlessDesktop.hpp"
#include "native/NativeAgentTest.hpp"
#include "support/FileText.hpp"
#include "support/PngDecoding.hpp"
#include "support/RequestParams.hpp"
#include "support/RunProcess.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::DesktopProgram;
using testing::HeadlessDesktop;
using testing::TemporaryDirectory;

using testing::readText;

std::vector<uint8_t> base64Decoded(const std::string& text) {
    std::vector<uint8_t> bytes;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        if (value < 0) continue;
        buffer = buffer << 6 | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>(buffer >> bits));
        }
    }
    return bytes;
}

class Recording : public testing::NativeAgentTest {
protected:
    /// The client's `record` against this test's provider.
    testing::ProcessResult record(const std::string& app, const std::string& scene) {
        return testing::runProcess(CORVANE_CLIENT_EXECUTABLE, {"record", "--socket", socketPath, "--token-file",
                                                               directory.file("token"), "--app", app, "--out", scene});
    }

    /// Waits until the application's tree text holds `pattern` (it builds its tree after showing its window).
    void awaitTree(const std::string& app, const std::string& pattern) {
        EXPECT_TRUE(testing::eventually(
            [&] {
                const nlohmann::json state = call("getAppState", {{"app", app}, {"noScreenshot", true}});
                return state.value("ok", false) &&
                       std::regex_search(state["result"]["snapshot"]["treeText"].get<std::string>(), std::regex(pattern));
            },
            30s))
            << app << " never showed " << pattern;
    }

    /// Replays the scene on the simulated desktop: the tree text is the one recorded, the screenshot the pixels.
    void expectReplayAsRecorded(const std::string& scenePath) {
        const nlohmann::json scene = nlohmann::json::parse(readText(scenePath));
        const int64_t pid = scene["applications"][0]["pid"];
        const int64_t windowId = scene["windowList"][0]["number"];
        std::unique_ptr<SimulatedDesktop> desktop = SimulatedDesktop::fromSceneFile(scenePath);
        Provider provider(desktop->platform());
        const nlohmann::json replayed = provider.handle(
            "getAppState", requestParams({{"app", "pid:" + std::to_string(pid)}, {"windowId", windowId}}));
        const std::string stem = scenePath.substr(0, scenePath.size() - 5);
        EXPECT_EQ(replayed["snapshot"]["treeText"].get<std::string>(), readText(stem + ".tree.txt"));
        EXPECT_EQ(replayed["snapshot"]["app"]["pid"], pid);
        EXPECT_EQ(replayed["snapshot"]["window"]["id"], windowId);
        const std::optional<Bitmap> recorded = testing::readPngFile(stem + ".png");
        const std::optional<Bitmap> shown =
            testing::decodePng(base64Decoded(replayed["screenshot"]["data"].get<std::string>()));
        ASSERT_TRUE(recorded && shown);
        EXPECT_EQ(shown->width, recorded->width);
        EXPECT_EQ(shown->height, recorded->height);
        EXPECT_TRUE(shown->rgba == recorded->rgba);
    }
};

TEST_F(Recording, RealApplicationsReplayWithTheRecordedTreeTextAndPixels) {
    const std::string file = directory.file("notes.txt");
    std::ofstream(file) << "first line\nsecond line\n";
    DesktopProgram ours({CORVANE_WIDGET_TREE_APP, "--widgets", "40"});
    ASSERT_EQ(ours.readLine(20s).rfind("ready", 0), 0u);
    DesktopProgram calculator({"gnome-calculator"});
    DesktopProgram editor({"featherpad", file});
    struct Case {
        const char* what;
        std::string app;
        std::string ready;  ///< a pattern of the tree text once the application has built its tree
    } cases[] = {
        {"the GTK 3 widget factory", "pid:" + HeadlessDesktop::start().value("WIDGET_FACTORY_PID"), R"(tab \(selected\))"},
        {"our GTK program with a password entry", "pid:" + std::to_string(ours.pid()), "Password"},
        {"GTK 4's calculator", "pid:" + std::to_string(calculator.pid()), R"(\bbutton\b)"},
        {"a Qt 5 editor", "pid:" + std::to_string(editor.pid()), "second line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        awaitTree(c.app, c.ready);
        const std::string scene = directory.file("recorded.json");
        const testing::ProcessResult recorded = record(c.app, scene);
        ASSERT_EQ(recorded.exitStatus, 0) << recorded.standardOutput << recorded.standardError;
        EXPECT_NE(recorded.standardOutput.find("except the text of password fields"), std::string::npos);
        EXPECT_EQ(readText(scene).find("hunter2-secret"), std::string::npos);
        expectReplayAsRecorded(scene);
        // The application still answers after being recorded.
        EXPECT_TRUE(call("getAppState", {{"app", c.app}, {"noScreenshot", true}}).value("ok", false));
    }
}

// A session of a click, a setValue and a typeText on the widget factory, recorded through the client: the
// client replays the written scene with the same requests and finds the same verdicts and trees (the slider's
// write moves the factory's second, disabled slider too, which the scene holds as the write's effect).
TEST_F(Recording, ASessionOnTheWidgetFactoryReplaysOnItsScene) {
    const std::string app = "pid:" + HeadlessDesktop::start().value("WIDGET_FACTORY_PID");
    awaitTree(app, R"(check box \(settable\) checkbutton, Value: 1\n)");
    const std::string tree = call("getAppState", {{"app", app}, {"noScreenshot", true}})["result"]["snapshot"]["treeText"];
    auto indexOf = [&](const std::string& pattern) -> int64_t {
        std::smatch match;
        if (!std::regex_search(tree, match, std::regex(R"(\n\t+(\d+) )" + pattern))) {
            ADD_FAILURE() << pattern << " not in\n" << tree;
            return -1;
        }
        return std::stoll(match[1].str());
    };
    const int64_t check = indexOf(R"(check box \(settable\) checkbutton, Value: 1\n)");
    const int64_t slider = indexOf(R"(slider \(settable\), Value: 50\n)");
    const int64_t entry = indexOf(R"(text field \(settable\), Value: entry\n)");
    auto line = [&](const std::string& method, nlohmann::json params) {
        params["app"] = app;
        return nlohmann::json{{"method", method}, {"params", params}}.dump() + "\n";
    };
    const std::string script = directory.file("session.txt");
    std::ofstream(script) << line("getAppState", {{"noScreenshot", true}})
                          << line("click", {{"elementIndex", check}})
                          << line("setValue", {{"elementIndex", slider}, {"value", "30"}})
                          << line("typeText", {{"elementIndex", entry}, {"text", "typed"}});
    const std::string scene = directory.file("session.json");
    const testing::ProcessResult recorded = testing::runProcess(
        CORVANE_CLIENT_EXECUTABLE, {"record", "--socket", socketPath, "--token-file", directory.file("token"), "--app",
                                    app, "--no-screenshot", "--out", scene, "--actions", "--script", script});
    // The factory as the other tests expect it.
    call("getAppState", {{"app", app}, {"noScreenshot", true}});
    call("click", {{"app", app}, {"elementIndex", check}});
    call("setValue", {{"app", app}, {"elementIndex", slider}, {"value", "50"}});
    call("setValue", {{"app", app}, {"elementIndex", entry}, {"value", "entry"}});

    ASSERT_EQ(recorded.exitStatus, 0) << recorded.standardOutput << recorded.standardError;
    const nlohmann::json actions = nlohmann::json::parse(readText(directory.file("session.actions.json")));
    ASSERT_EQ(actions["steps"].size(), 4u);
    EXPECT_NE(actions["steps"][1]["treeAfter"].get<std::string>().find("checkbutton, Value: 0"), std::string::npos);
    EXPECT_NE(actions["steps"][2]["treeAfter"].get<std::string>().find("Value: 30"), std::string::npos);
    EXPECT_TRUE(actions["unreproduced"].empty()) << actions["unreproduced"].dump(1);
    EXPECT_NE(recorded.standardOutput.find("a replay of the scene reproduces every request"), std::string::npos);
    EXPECT_NE(readText(scene).find(R"("write AXValue":[{)"), std::string::npos);
}

TEST_F(Recording, ABrowserPageReplaysWithoutItsPassword) {
    TemporaryDirectory profile;
    setenv("MOZ_ENABLE_ACCESSIBILITY", "1", 1);
    DesktopProgram browser({"firefox-esr", "--no-remote", "-profile", profile.file(""),
                            "file://" CORVANE_SOURCE_DIR "/tests/native/pages/form.html"});
    const std::string app = "pid:" + std::to_string(browser.pid());
    awaitTree(app, "Place order");
    const std::string scene = directory.file("form.json");
    const testing::ProcessResult recorded = record(app, scene);
    ASSERT_EQ(recorded.exitStatus, 0) << recorded.standardOutput << recorded.standardError;
    EXPECT_EQ(readText(scene).find("hunter2"), std::string::npos);
    expectReplayAsRecorded(scene);
}

TEST_F(Recording, AnApplicationThatStopsWhileRecordedIsReportedNotRecorded) {
    DesktopProgram program({CORVANE_WIDGET_TREE_APP, "--widgets", "300", "--tripwire", "1"});
    ASSERT_EQ(program.readLine(20s).rfind("ready", 0), 0u);
    const std::string app = "pid:" + std::to_string(program.pid());
    awaitTree(app, "Password");
    kill(program.pid(), SIGUSR2);  // arms the label that stops the program when its name is read
    ASSERT_EQ(program.readLine(20s), "changed");
    const std::string scene = directory.file("stopped.json");
    const testing::ProcessResult recorded = record(app, scene);
    kill(program.pid(), SIGCONT);
    EXPECT_EQ(recorded.exitStatus, 1) << recorded.standardOutput << recorded.standardError;
    EXPECT_NE(recorded.standardError.find("action_timeout"), std::string::npos) << recorded.standardError;
    EXPECT_FALSE(std::ifstream(scene).good());
}

}  // namespace
}  // namespace corvane
