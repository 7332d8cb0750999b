// A request refused for its own arguments, indexes or window leaves the desktop as it was, even when it asks
// for the window to be brought forward: no application comes to the front and no window changes place.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/transport/SocketListener.hpp"
#include "support/AgentClient.hpp"
#include "support/TemporaryDirectory.hpp"

namespace corvane {
namespace {

using json = nlohmann::json;

constexpr int32_t controlsPid = 601;
constexpr int32_t overlayPid = 602;

/// The controls scene with its Overlay application in front, so that raising Controls shows.
class WindowRaise : public ::testing::Test {
protected:
    virtual std::string sceneName() const { return "controls.json"; }

    void SetUp() override {
        std::ifstream file(std::string(CORVANE_TEST_DATA_DIR) + "/actions/scenes/" + sceneName());
        std::stringstream text;
        text << file.rdbuf();
        desktop = SimulatedDesktop::fromSceneText(text.str(), sceneName());
        const std::string path = directory.file("agent.sock");
        listener = std::make_unique<SocketListener>(path, std::string("token"), desktop->platform(), [] {}, [] {},
                                                    [] {});
        listener->start();
        client = testing::AgentClient::connectWhenReady(path);
        ASSERT_TRUE(client.isConnected());
        desktop->activateApplication(overlayPid);
    }

    json send(const std::string& method, json params) {
        if (!params.contains("app")) params["app"] = "Controls";
        params["noScreenshot"] = true;
        const json request = {{"id", ++lastId}, {"method", method}, {"token", "token"}, {"params", params}};
        EXPECT_TRUE(client.send(request.dump() + "\n"));
        const auto line = client.readLine();
        EXPECT_TRUE(line) << "no response to " << request.dump();
        return line ? json::parse(*line) : json::object();
    }

    int indexOf(const std::string& label) {
        const json observed = send("getAppState", json::object());
        std::istringstream lines(observed["result"]["snapshot"]["treeText"].get<std::string>());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(label) != std::string::npos) return std::stoi(line.substr(line.find_first_not_of('\t')));
        }
        ADD_FAILURE() << "no line with " << label;
        return -1;
    }

    std::optional<int32_t> frontmostPid() {
        const auto front = desktop->platform().workspace.frontmostApplication();
        return front ? std::optional<int32_t>(front->pid) : std::nullopt;
    }

    /// The on-screen window numbers, front to back.
    std::vector<int64_t> windowOrder() {
        std::vector<int64_t> order;
        const auto windows = desktop->platform().windowServer.copyWindowInfo(kCGWindowListOptionOnScreenOnly,
                                                                            kCGNullWindowID);
        for (const WindowInfo& window : windows.value_or(std::vector<WindowInfo>{})) {
            order.push_back(window.value("kCGWindowNumber", int64_t{-1}));
        }
        return order;
    }

    testing::TemporaryDirectory directory;
    std::unique_ptr<SimulatedDesktop> desktop;
    std::unique_ptr<SocketListener> listener;
    testing::AgentClient client;
    int lastId = 0;
};

TEST_F(WindowRaise, ARefusedRequestOfAnyActionRaisesNothing) {
    const int volume = indexOf("Volume");
    const int plain = indexOf("Plain");
    const int later = indexOf("Later");
    const int name = indexOf("Name");
    const struct {
        const char* method;
        json params;
        const char* code;
    } cases[] = {
        {"click", {{"x", 1e308}, {"y", 10}}, "invalid_argument"},
        {"click", {{"elementIndex", volume}, {"clickCount", 4}}, "invalid_argument"},
        {"click", {{"elementIndex", volume}, {"mouseButton", "Left"}}, "invalid_argument"},
        {"click", {{"elementIndex", 9999}}, "element_not_found"},
        {"click", {{"elementIndex", later}}, "element_not_enabled"},
        {"click", {{"x", 10}, {"y", 10}, {"windowId", 9999}}, "window_not_found"},
        {"click", {{"x", 10}, {"y", 10}, {"app", "Nowhere"}}, "app_not_found"},
        {"performSecondaryAction", {{"elementIndex", plain}, {"action", "fly"}}, "action_not_supported"},
        {"performSecondaryAction", {{"elementIndex", 9999}, {"action", "AXPress"}}, "element_not_found"},
        {"setValue", {{"elementIndex", volume}}, "invalid_argument"},
        {"setValue", {{"elementIndex", plain}, {"value", "1"}}, "value_not_settable"},
        {"typeText", {{"elementIndex", name}}, "invalid_argument"},
        {"typeText", {{"elementIndex", plain}, {"text", "x"}}, "value_not_settable"},
        {"pressKey", {{"key", "cmd+nosuchkey"}}, "invalid_argument"},
        {"hotkey", {{"key", ""}}, "invalid_argument"},
        {"pasteText", json::object(), "invalid_argument"},
        {"scroll", {{"direction", "sideways"}, {"x", 10}, {"y", 10}}, "invalid_argument"},
        {"scroll", {{"direction", "down"}, {"pages", 51}, {"x", 10}, {"y", 10}}, "invalid_argument"},
        {"scroll", {{"direction", "down"}, {"x", 10}}, "invalid_argument"},
        {"drag", {{"fromX", 1}, {"fromY", 1}, {"toX", 5}}, "invalid_argument"},
        {"drag", {{"fromX", -1e308}, {"fromY", 1}, {"toX", 1e308}, {"toY", 1}}, "invalid_argument"},
        {"getAppState", {{"rootElementIndex", volume}, {"session", "never-observed"}}, "element_not_found"},
        {"getAppState", {{"windowId", 9999}}, "window_not_found"},
    };
    const std::vector<int64_t> order = windowOrder();
    ASSERT_EQ(frontmostPid(), overlayPid);
    for (const auto& c : cases) {
        json params = c.params;
        params["restoreWindow"] = true;
        SCOPED_TRACE(std::string(c.method) + " " + params.dump());
        const json response = send(c.method, params);
        ASSERT_TRUE(response.contains("error")) << response.dump();
        EXPECT_EQ(response["error"]["code"], c.code) << response["error"].dump();
        EXPECT_EQ(frontmostPid(), overlayPid);
        EXPECT_EQ(windowOrder(), order);
    }
    EXPECT_TRUE(desktop->deliveredEvents().empty());

    // The same kind of request with good arguments does come forward, so the checks above can see a raise.
    const json response = send("click", {{"elementIndex", volume}, {"restoreWindow", true}});
    ASSERT_FALSE(response.contains("error")) << response.dump();
    EXPECT_EQ(frontmostPid(), controlsPid);
}

TEST_F(WindowRaise, AMinimizedWindowIsStillBroughtForwardForAGoodForegroundRequest) {
    desktop->setAttribute("form", "AXMinimized", AXValue(true));
    ASSERT_EQ(windowOrder(), std::vector<int64_t>{62});
    const json response = send("click", {{"x", 20}, {"y", 20}, {"restoreWindow", true}});
    ASSERT_FALSE(response.contains("error")) << response.dump();
    EXPECT_EQ(response["result"]["action"]["delivery"], "foreground");
    EXPECT_EQ(frontmostPid(), controlsPid);
    EXPECT_EQ(desktop->attribute("form", "AXMinimized"), AXValue(false));
}

/// Desk has a second window, so a minimized one can be named while the other stays on screen.
class WindowRaiseOnDesk : public WindowRaise {
protected:
    std::string sceneName() const override { return "desk.json"; }
};

TEST_F(WindowRaiseOnDesk, AMinimizedWindowNamedByItsNumberComesForwardWhileAnotherIsOnScreen) {
    desktop->setAttribute("aux", "AXMinimized", AXValue(true));
    const json response = send("click", {{"app", "Desk"}, {"windowId", 12}, {"x", 20}, {"y", 20},
                                         {"restoreWindow", true}});
    ASSERT_FALSE(response.contains("error")) << response.dump();
    EXPECT_EQ(desktop->attribute("aux", "AXMinimized"), AXValue(false));

    // A number the application does not have stays unknown and raises nothing.
    constexpr int32_t editorPid = 502;
    desktop->activateApplication(editorPid);
    const json unknown = send("click", {{"app", "Desk"}, {"windowId", 999}, {"x", 20}, {"y", 20},
                                        {"restoreWindow", true}});
    EXPECT_EQ(unknown["error"]["code"], "window_not_found") << unknown.dump();
    EXPECT_EQ(frontmostPid(), editorPid);
}

}  // namespace
}  // namespace corvane
