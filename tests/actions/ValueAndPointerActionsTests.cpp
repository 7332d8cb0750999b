#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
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

/// tests/actions/scenes/controls.json served over a socket: sliders, fields, a scroll area of twenty files
/// and two lists that take drops, in a window at (200, 100); a floating window of another application
/// covers its lower right corner.
class ControlsTest : public ::testing::Test {
protected:
    // The order matters: the listener is given the desktop's platform, and the client needs a
    // started listener at the same path. A fatal assertion in SetUp makes gtest skip the test
    // body, so no test runs with an unconnected client.
    void SetUp() override {
        std::ifstream file(std::string(CORVANE_TEST_DATA_DIR) + "/actions/scenes/controls.json");
        std::stringstream text;
        text << file.rdbuf();
        desktop = SimulatedDesktop::fromSceneText(text.str(), "controls.json");
        const std::string path = directory.file("agent.sock");
        listener = std::make_unique<SocketListener>(path, std::string("token"), desktop->platform(), [] {}, [] {},
                                                    [] {});
        listener->start();
        client = testing::AgentClient::connectWhenReady(path);
        ASSERT_TRUE(client.isConnected());
    }

    // Takes `params` by value, so the two keys added here stay out of the caller's object; a
    // caller that sets `app` or `noScreenshot` itself is overruled. A missing response fails the
    // test and yields an empty object, so there is no attempt to parse it.
    json send(const std::string& method, json params) {
        params["app"] = "Controls";
        params["noScreenshot"] = true;
        const json request = {{"id", ++lastId}, {"method", method}, {"token", "token"}, {"params", params}};
        EXPECT_TRUE(client.send(request.dump() + "\n"));
        const auto line = client.readLine();
        EXPECT_TRUE(line) << "no response to " << request.dump();
        return line ? json::parse(*line) : json::object();
    }
    /// The "action" object of a request that must succeed; `last` keeps the whole result.
    json act(const std::string& method, const json& params) {
        last = send(method, params);
        EXPECT_FALSE(last.contains("error")) << method << " " << params.dump() << ": " << last.dump();
        last = last["result"];
        return last["action"];
    }
    /// The error of a request that must fail; nothing may have reached the desktop.
    json refused(const std::string& method, const json& params) {
        // Taken after the arguments were built, so observations made by `on` lie before it. It
        // covers delivered events only; whether a value changed is for the caller to check in the
        // tree, as SetValueRefusals does.
        const size_t before = desktop->deliveredEvents().size();
        json response = send(method, params);
        EXPECT_TRUE(response.contains("error")) << method << " " << params.dump() << ": " << response.dump();
        EXPECT_EQ(desktop->deliveredEvents().size(), before) << method << " " << params.dump();
        return response["error"];
    }
    // Goes through `send` and not `act`, so observing, also by way of `indexOf` and `on`, leaves
    // `last` with the result of the latest action.
    std::string treeText() { return send("getAppState", json::object())["result"]["snapshot"]["treeText"]; }
    /// Observes the window and answers the index of the line that contains `label`.
    int indexOf(const std::string& label) {
        std::istringstream lines(treeText());
        for (std::string line; std::getline(lines, line);) {
            // Behind its tabs a line starts with the index, and stoi stops at the first character
            // that is no digit. The first match wins, so a label that also occurs in an earlier
            // line picks that line.
            if (line.find(label) != std::string::npos) return std::stoi(line.substr(line.find_first_not_of('\t')));
        }
        ADD_FAILURE() << "no line with " << label;
        return -1;
    }
    json on(const std::string& label, json params) {
        params["elementIndex"] = indexOf(label);
        return params;
    }
    std::vector<simulated::DeliveredEvent> events() { return desktop->deliveredEvents(); }

    // Members are destroyed in reverse order: the client goes first, then the listener, then the
    // desktop whose platform it was given, and last the directory that holds the socket.
    testing::TemporaryDirectory directory;
    std::unique_ptr<SimulatedDesktop> desktop;
    std::unique_ptr<SocketListener> listener;
    testing::AgentClient client;
    json last;
    int lastId = 0;
};

json verdict(const std::string& reason, const json& preview = nullptr) {
    return {{"state", "unverified"}, {"reason", reason}, {"actualPreview", preview}};
}
const json valueVerified = {{"state", "verified"}, {"property", "value"}};

// Each row writes text, and the element's own type decides how it is read: `1.5e2` becomes 150 for
// a slider and `TRUE` a boolean. A write that the element alters or ignores is still a successful
// request; only the verdict tells. Volume asked for 150 ends at 100, so the verdict is
// `value_mismatch` with the preview 100.
TEST_F(ControlsTest, SetValueWritesTheTypeTheElementHoldsAndReadsItBack) {
    const struct {
        const char* label;
        const char* value;
        json verification;
        const char* shown;
        double waits = 0;  ///< reading back a value that never settles takes half a second
    } cases[] = {
        {"Volume", "25", valueVerified, "25"},
        {"Volume", "1.5e2", verdict("value_mismatch", "100"), "100", 0.5},  // 150 clamped to the slider's maximum
        {"Balance", "0.75", valueVerified, "0.75"},
        {"Mute", "TRUE", valueVerified, nullptr},
        {"Name", "  Grace  ", valueVerified, "Grace"},
        {"Name", "", valueVerified, nullptr},
        {"Frozen", "7", verdict("value_mismatch", "3"), "3", 0.5},
        {"Locked", "changed", verdict("value_mismatch", "fixed"), "fixed", 0.5},
        {"Secret", "guess", verdict("readback_unsupported"), nullptr, 0.5},
        {"Date", "2024-01-01", verdict("readback_unsupported"), nullptr},
    };
    for (const auto& c : cases) {
        // Started before `on` observes the window, so that observation counts too and has to fit
        // in the 0.05 seconds of tolerance.
        const double start = desktop->clock().now();
        const json action = act("setValue", on(c.label, {{"value", c.value}}));
        EXPECT_EQ(action["path"], "accessibility") << c.label;
        EXPECT_EQ(action["actionName"], "AXSetValue") << c.label;
        EXPECT_EQ(action["verification"], c.verification) << c.label << " " << c.value;
        if (c.shown) {
            EXPECT_NE(last["snapshot"]["treeText"].get<std::string>().find(c.shown), std::string::npos) << c.label;
        }
        // The read-back gives the verdict, so no late-change wait follows it.
        EXPECT_NEAR(desktop->clock().now() - start, c.waits, 0.05) << c.label;
    }
    EXPECT_EQ(last["snapshot"]["treeText"].get<std::string>().find("hunter2"), std::string::npos);
}

TEST_F(ControlsTest, SetValueRefusals) {
    json error = refused("setValue", on("Read only", {{"value", "x"}}));
    EXPECT_EQ(error, (json{{"code", "value_not_settable"}, {"message", "element " + std::to_string(indexOf("Read only")) + " is not settable"}}));

    // Text that is no number is written as text, and the slider's own refusal is the answer.
    error = refused("setValue", on("Balance", {{"value", "inf"}}));
    EXPECT_EQ(error, (json{{"code", "accessibility_error"}, {"message", "AXUIElementSetAttributeValue failed with -25201"}}));

    for (const json& value : {json(nullptr), json(5), json(true), json::array({"a"}), json::object()}) {
        EXPECT_EQ(refused("setValue", on("Name", {{"value", value}})),
                  (json{{"code", "invalid_argument"}, {"message", "missing value"}}))
            << value.dump();
    }
    EXPECT_EQ(refused("setValue", on("Later", {{"value", "x"}}))["code"], "element_not_enabled");
    EXPECT_NE(treeText().find("Ada"), std::string::npos) << "nothing was written";
}

// Names match without regard to case, either the raw `AXShowMenu` or the readable `show menu`, and
// the response reports the raw name whichever was sent.
TEST_F(ControlsTest, SecondaryActionsByRawOrReadableName) {
    for (const char* name : {"show menu", "SHOW MENU", "axshowmenu"}) {
        const json action = act("performSecondaryAction", on("Share", {{"action", name}}));
        EXPECT_EQ(action["actionName"], "AXShowMenu") << name;
        EXPECT_EQ(action["path"], "accessibility");
        EXPECT_NE(last["snapshot"]["treeText"].get<std::string>().find("Copy Link"), std::string::npos) << name;
        act("performSecondaryAction", on("Share", {{"action", "AXPress"}}));  // a press is allowed here too
    }

    // A disabled element may only be scrolled into view.
    EXPECT_EQ(act("performSecondaryAction", on("Later", {{"action", "AXScrollToVisible"}}))["actionName"],
              "AXScrollToVisible");
    EXPECT_EQ(refused("performSecondaryAction", on("Later", {{"action", "AXShowMenu"}}))["code"], "element_not_enabled");

    const int plain = indexOf("Plain");
    EXPECT_EQ(refused("performSecondaryAction", {{"elementIndex", plain}, {"action", "Press"}}),
              (json{{"code", "action_not_supported"},
                    {"message", "'Press' is not a valid secondary action for element " + std::to_string(plain) + ""}}));
    for (const json& action : {json(""), json(nullptr), json(3)}) {
        EXPECT_EQ(refused("performSecondaryAction", on("Share", {{"action", action}})),
                  (json{{"code", "invalid_argument"}, {"message", "missing action"}}));
    }
}

/// The wheel events that reached the desktop, as (vertical, horizontal) lines.
std::vector<std::pair<int32_t, int32_t>> wheels(const std::vector<simulated::DeliveredEvent>& delivered) {
    std::vector<std::pair<int32_t, int32_t>> found;
    for (const auto& d : delivered) {
        if (d.event.type == CGEventType::scrollWheel) found.emplace_back(d.event.wheel1, d.event.wheel2);
    }
    return found;
}

TEST_F(ControlsTest, ScrollWheelLinesAtAPoint) {
    const struct {
        const char* direction;
        json pages;
        std::pair<int32_t, int32_t> lines;
    } cases[] = {
        {"down", 0.5, {-6, 0}},  {"up", 0.01, {1, 0}},    {"left", 1, {0, 12}},   {"right", 2, {0, -24}},
        {"down", 50, {-600, 0}}, {"up", 0.0417, {1, 0}}, {"up", 0.125, {2, 0}},  // 1.5 lines round away from 0
        {"down", "2", {-12, 0}},  // a page count that is no number counts as absent
    };
    for (const auto& c : cases) {
        // Events of earlier rows stay in the list; cutting off this many leaves just what this row
        // delivered.
        const size_t before = events().size();
        const json action = act("scroll", {{"direction", c.direction}, {"pages", c.pages}, {"x", 100}, {"y", 250}});
        EXPECT_EQ(action, (json{{"path", "synthetic"}, {"actionName", nullptr}, {"fallbackReason", nullptr},
                                {"delivery", "background"}, {"targetWindowId", 61}}));
        std::vector<simulated::DeliveredEvent> delivered = events();
        delivered.erase(delivered.begin(), delivered.begin() + static_cast<long>(before));
        ASSERT_EQ(wheels(delivered), (std::vector<std::pair<int32_t, int32_t>>{c.lines})) << c.direction << c.pages;
        EXPECT_EQ(delivered.back().postedToPid, 601);
        // Request coordinates count from the window's corner: (100, 250) in a window at (200, 100)
        // is (300, 350) on the screen.
        EXPECT_EQ(delivered.back().event.location, (CGPoint{300, 350}));
    }
}

TEST_F(ControlsTest, ScrollByPageActionsOrAtTheElementCentre) {
    // Whole pages on an element that scrolls by pages: its action once per page, no wheel at all.
    json action = act("scroll", on("Files", {{"direction", "down"}, {"pages", 3}}));
    EXPECT_EQ(action["path"], "accessibility");
    EXPECT_EQ(action["actionName"], "AXScrollDownByPage");
    EXPECT_TRUE(wheels(events()).empty());
    std::string tree = last["snapshot"]["treeText"];
    EXPECT_NE(tree.find("scroll bar 1"), std::string::npos) << "three pages of 100 points reach the end of 400";
    // Three pages move the list 300 points. Twenty rows in 400 points are 20 each, so 15 rows lie
    // above the view and File 16 is the first one shown.
    EXPECT_NE(tree.find("File 16"), std::string::npos) << "the list shows the rows now in view";
    EXPECT_EQ(tree.find("File 15\n"), std::string::npos);

    // A fractional page count cannot be a number of actions: wheel lines at the element's centre instead.
    action = act("scroll", on("Files", {{"direction", "up"}, {"pages", 2.5}}));
    EXPECT_EQ(action["path"], "synthetic");
    EXPECT_EQ(action["fallbackReason"], "actionUnsupported");
    // 2.5 pages of 12 lines are 30, positive for up. The whole event list can be compared because
    // the page actions before it posted no wheel event.
    ASSERT_EQ(wheels(events()), (std::vector<std::pair<int32_t, int32_t>>{{30, 0}}));
    EXPECT_EQ(events().back().event.location, (CGPoint{310, 350}));
    tree = last["snapshot"]["treeText"];
    EXPECT_NE(tree.find("scroll bar 0"), std::string::npos);
    // The newline ends the name; without it `File 1` would also be found in `File 16`.
    EXPECT_NE(tree.find("File 1\n"), std::string::npos);

    // An element without the page action of that direction takes wheel lines too.
    EXPECT_EQ(act("scroll", on("Files", {{"direction", "left"}}))["fallbackReason"], "actionUnsupported");
}

// (450, 370) in the window is (650, 470) on the screen, where the floating window 62 lies on top.
// A foreground event goes to whatever is topmost at its point, so the request is refused before
// even the mouse move is posted, which `refused` confirms by the event count. The second request
// differs only in its point.
TEST_F(ControlsTest, AForegroundScrollStopsAtTheFenceWhenThePointIsOnAnotherWindow) {
    const json error = refused("scroll", {{"direction", "down"}, {"x", 450}, {"y", 370}, {"restoreWindow", true}});
    EXPECT_EQ(error, (json{{"code", "window_not_focused"},
                           {"message",
                            "pointer input aborted because target pid 601 window 61 is no longer the focused topmost "
                            "recipient (current: pid 602 window 62); bring the target window forward, run "
                            "get-app-state again, and retry"}}));
    const json action = act("scroll", {{"direction", "down"}, {"x", 100}, {"y", 250}, {"restoreWindow", true}});
    EXPECT_EQ(action["delivery"], "foreground");
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[0].event.type, CGEventType::mouseMoved);
    EXPECT_EQ(events()[1].postedToPid, 0) << "to the system event stream";
    EXPECT_EQ(wheels(events()), (std::vector<std::pair<int32_t, int32_t>>{{-12, 0}}));
}

TEST_F(ControlsTest, ScrollRefusals) {
    const int files = indexOf("Files");
    const struct {
        json params;
        const char* code;
        const char* message;
    } cases[] = {
        {{{"direction", "down"}, {"pages", 50.5}, {"x", 1}, {"y", 1}}, "invalid_argument", "pages must be at most 50"},
        {{{"direction", "down"}, {"pages", 1e308}, {"x", 1}, {"y", 1}}, "invalid_argument", "pages must be at most 50"},
        {{{"direction", "down"}, {"pages", -1}, {"x", 1}, {"y", 1}}, "invalid_argument", "pages must be a positive number"},
        {{{"direction", "down"}, {"pages", 0}, {"x", 1}, {"y", 1}}, "invalid_argument", "pages must be a positive number"},
        {{{"direction", "sideways"}, {"x", 1}, {"y", 1}}, "invalid_argument", "unsupported scroll direction: sideways"},
        {{{"direction", "Down"}, {"x", 1}, {"y", 1}}, "invalid_argument", "unsupported scroll direction: Down"},
        {{{"direction", 3}, {"x", 1}, {"y", 1}}, "invalid_argument", "missing direction"},
        {{{"x", 1}, {"y", 1}}, "invalid_argument", "missing direction"},
        {{{"direction", "up"}, {"y", 1}}, "invalid_argument", "missing x"},
        {{{"direction", "up"}, {"x", 1}, {"y", "1"}}, "invalid_argument", "y must be a number"},
        {{{"direction", "up"}, {"x", 1e308}, {"y", 1}, {"restoreWindow", true}}, "invalid_argument",
         "pointer coordinates are out of range"},
        {{{"direction", "up"}, {"elementIndex", 1e300}}, "invalid_argument", "elementIndex is out of range"},
        {{{"direction", "up"}, {"elementIndex", 999}}, "element_not_found", nullptr},
        {{{"direction", "up"}, {"elementIndex", files}, {"pages", 51}}, "invalid_argument", "pages must be at most 50"},
    };
    for (const auto& c : cases) {
        const json error = refused("scroll", c.params);
        EXPECT_EQ(error["code"], c.code) << c.params.dump();
        if (c.message) {
            EXPECT_EQ(error["message"], c.message) << c.params.dump();
        }
    }
    EXPECT_NE(treeText().find("scroll bar 0"), std::string::npos) << "nothing scrolled";
}

// The line from (0, 0) to (100, 50) is cut into ten steps of (10, 5). The first dragged event is
// already one step along, at (210, 105) on the screen, and the tenth sits on the end point, where
// the release follows.
TEST_F(ControlsTest, DragBetweenPointsInTheBackground) {
    const json action = act("drag", {{"fromX", 0}, {"fromY", 0}, {"toX", 100}, {"toY", 50}});
    EXPECT_EQ(action, (json{{"path", "synthetic"}, {"actionName", nullptr}, {"fallbackReason", nullptr},
                            {"delivery", "background"}, {"targetWindowId", 61}}));
    const auto delivered = events();
    ASSERT_EQ(delivered.size(), 12u) << "down, ten dragged, up; no move in the background";
    EXPECT_EQ(delivered.front().event.type, CGEventType::leftMouseDown);
    EXPECT_EQ(delivered.front().event.location, (CGPoint{200, 100}));
    EXPECT_EQ(delivered[1].event.location, (CGPoint{210, 105}));
    EXPECT_EQ(delivered[10].event.location, (CGPoint{300, 150}));
    EXPECT_EQ(delivered.back().event.type, CGEventType::leftMouseUp);
    EXPECT_EQ(delivered.back().event.location, (CGPoint{300, 150}));
    for (const auto& d : {delivered.front(), delivered.back()}) {
        EXPECT_EQ(d.event.integerField(kCGMouseEventClickState), 1);
        EXPECT_EQ(d.postedToPid, 601);
    }
}

TEST_F(ControlsTest, AForegroundDragPostsThirteenEventsInOrder) {
    const double start = desktop->clock().now();
    act("drag", {{"fromX", 0}, {"fromY", 0}, {"toX", 100}, {"toY", 50}, {"restoreWindow", true}});
    const auto delivered = events();
    ASSERT_EQ(delivered.size(), 13u);
    EXPECT_EQ(delivered[0].event.type, CGEventType::mouseMoved);
    EXPECT_EQ(delivered[1].event.type, CGEventType::leftMouseDown);
    // Index 0 is the move and 1 the press, so the steps run from 2 to 11 and k - 1 is the step
    // number: k = 2 gives (210, 105), k = 11 gives (300, 150).
    for (size_t k = 2; k < 12; ++k) {
        EXPECT_EQ(delivered[k].event.type, CGEventType::leftMouseDragged);
        EXPECT_EQ(delivered[k].event.location, (CGPoint{200 + 10.0 * static_cast<double>(k - 1), 100 + 5.0 * static_cast<double>(k - 1)}));
    }
    EXPECT_EQ(delivered[12].event.type, CGEventType::leftMouseUp);
    for (const auto& d : delivered) {
        EXPECT_EQ(d.postedToPid, 0);
        EXPECT_TRUE(d.event.integerFields.empty()) << "no click state on foreground drag events";
        EXPECT_EQ(d.event.flags, 0u);
    }
    // Ten steps of 10 ms after 50 ms make 150 ms. The bound is one-sided because other waits may
    // add to it, and 1e-9 absorbs the rounding of summed fractions.
    EXPECT_GE(desktop->clock().now() - start, 0.15 - 1e-9) << "50 ms after the press and 10 ms after each step";
}

TEST_F(ControlsTest, DraggingAnElementIntoAnotherList) {
    // Both indexes are read before the drag, since the move changes the order of the lines they
    // refer to.
    const json params = {{"fromElementIndex", indexOf("Task A")}, {"toElementIndex", indexOf("Task C")}};
    act("drag", params);
    const std::string tree = last["snapshot"]["treeText"];
    // The text gives the lists one after the other, so position tells them apart: what comes
    // before this heading is not in Done.
    const size_t done = tree.find("list Done");
    ASSERT_NE(done, std::string::npos);
    EXPECT_GT(tree.find("Task A"), done) << tree;
    EXPECT_LT(tree.find("Task B"), done) << tree;
}

TEST_F(ControlsTest, DragRefusals) {
    const int taskA = indexOf("Task A");
    const struct {
        json params;
        const char* message;
    } cases[] = {
        {{{"fromElementIndex", taskA}}, "missing fromX"},
        {{{"fromElementIndex", taskA}, {"toElementIndex", "1"}, {"fromX", 1}, {"fromY", 1}, {"toX", 1}},
         "toElementIndex must be a number"},
        {{{"fromX", "10"}, {"fromY", 1}, {"toX", 1}, {"toY", 1}}, "fromX must be a number"},
        {{{"fromX", 1}, {"fromY", nullptr}, {"toX", 1}, {"toY", 1}}, "missing fromY"},
        {{{"fromX", 1}, {"fromY", 1}, {"toX", true}, {"toY", 1}}, "toX must be a number"},
        {{{"fromX", -1e308}, {"fromY", 1}, {"toX", 1e308}, {"toY", 1}}, "pointer coordinates are out of range"},
        {{{"fromX", -1e308}, {"fromY", 1}, {"toX", 1e308}, {"toY", 1}, {"restoreWindow", true}},
         "pointer coordinates are out of range"},
        {{{"fromX", 1e300}, {"fromY", 1}, {"toX", 1}, {"toY", 1}, {"restoreWindow", true}},
         "pointer coordinates are out of range"},
        {{{"fromElementIndex", 1e300}, {"toElementIndex", 1}}, "fromElementIndex is out of range"},
    };
    for (const auto& c : cases) {
        const json error = refused("drag", c.params);
        EXPECT_EQ(error["code"], "invalid_argument") << c.params.dump();
        EXPECT_EQ(error["message"], c.message) << c.params.dump();
    }
}

TEST_F(ControlsTest, TargetsOfTheWrongTypeOrWithAFractionAreRefusedForEveryActionWithNothingSent) {
    const std::string before = treeText();
    const int name = indexOf("Name");
    const int volume = indexOf("Volume");
    const int files = indexOf("Files");
    const int taskA = indexOf("Task A");
    const int taskC = indexOf("Task C");
    // Each action with targets that would work, then each target spoiled in turn.
    const std::vector<std::pair<std::string, json>> actions = {
        {"click", {{"elementIndex", name}}},
        {"typeText", {{"text", "q"}}},
        {"pressKey", {{"key", "tab"}}},
        {"hotkey", {{"key", "cmd+b"}}},
        {"pasteText", {{"text", "q"}}},
        {"setValue", {{"elementIndex", volume}, {"value", "5"}}},
        {"performSecondaryAction", {{"elementIndex", files}, {"action", "AXScrollDownByPage"}}},
        {"scroll", {{"direction", "down"}, {"x", 100}, {"y", 250}}},
        {"drag", {{"fromElementIndex", taskA}, {"toElementIndex", taskC}}},
    };
    struct Spoiled {
        json params;
        std::string message;
    };
    const std::vector<Spoiled> everyAction = {
        {{{"windowId", "61"}}, "windowId is out of range"},
        {{{"windowId", 61.5}}, "windowId must be a whole number"},
        {{{"windowIndex", "0"}}, "windowIndex is out of range"},
        {{{"windowIndex", 0.5}}, "windowIndex must be a whole number"},
        {{{"restoreWindow", "yes"}}, "restoreWindow must be true or false"},
        {{{"restoreWindow", 1}}, "restoreWindow must be true or false"},
    };
    const std::vector<std::pair<std::string, Spoiled>> ofOne = {
        {"click", {{{"elementIndex", std::to_string(name)}}, "elementIndex must be a number"}},
        {"click", {{{"elementIndex", name + 0.5}}, "elementIndex must be a whole number"}},
        {"click", {{{"elementIndex", 0.9}}, "elementIndex must be a whole number"}},
        {"click", {{{"elementIndex", nullptr}, {"x", "10"}, {"y", 10}}, "x must be a number"}},
        {"click", {{{"clickCount", "3"}}, "clickCount must be a number"}},
        {"click", {{{"mouseButton", 5}}, "mouseButton must be a text"}},
        {"click", {{{"modifiers", json::array({"cmd"})}}, "modifiers must be a text"}},
        {"typeText", {{{"elementIndex", std::to_string(name)}}, "elementIndex must be a number"}},
        {"typeText", {{{"elementIndex", true}}, "elementIndex must be a number"}},
        {"setValue", {{{"elementIndex", volume - 0.5}}, "elementIndex must be a whole number"}},
        {"performSecondaryAction", {{{"elementIndex", json::array({files})}}, "elementIndex must be a number"}},
        {"scroll", {{{"elementIndex", files + 0.25}}, "elementIndex must be a whole number"}},
        {"scroll", {{{"y", "250"}}, "y must be a number"}},
        {"drag", {{{"fromElementIndex", std::to_string(taskA)}}, "fromElementIndex must be a number"}},
        {"drag", {{{"toElementIndex", taskC + 0.5}}, "toElementIndex must be a whole number"}},
        {"drag", {{{"fromElementIndex", nullptr}, {"fromX", "1"}, {"fromY", 1}, {"toX", 1}, {"toY", 1}},
                  "fromX must be a number"}},
    };
    auto expectRefused = [&](const std::string& method, json params, const Spoiled& spoiled) {
        params.update(spoiled.params);
        const size_t records = desktop->deliveredRecords().size();
        EXPECT_EQ(refused(method, params), (json{{"code", "invalid_argument"}, {"message", spoiled.message}}))
            << method << " " << params.dump();
        EXPECT_EQ(desktop->deliveredRecords().size(), records) << method << " " << params.dump();
    };
    for (const auto& [method, params] : actions) {
        for (const Spoiled& spoiled : everyAction) expectRefused(method, params, spoiled);
    }
    for (const auto& [method, spoiled] : ofOne) {
        const auto base = std::find_if(actions.begin(), actions.end(), [&](const auto& a) { return a.first == method; });
        expectRefused(method, base->second, spoiled);
    }
    EXPECT_EQ(treeText(), before) << "nothing changed";
    EXPECT_EQ(refused("getAppState", {{"rootElementIndex", files + 0.5}})["message"],
              "rootElementIndex must be a whole number");
    for (const auto& [method, params] : actions) act(method, params);  // the unspoiled forms do act
}

}  // namespace
}  // namespace corvane
