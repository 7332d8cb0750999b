#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/transport/SocketListener.hpp"
#include "support/AgentClient.hpp"
#include "support/TemporaryDirectory.hpp"

namespace corvane {
namespace {

using json = nlohmann::json;

/// The provider serving tests/actions/scenes/desk.json over a real socket, with the desktop at hand to change
/// it, read its virtual clock and see which events reached it.
class ClickTest : public ::testing::Test {
protected:
    // Runs before each test body, which may call load() again to start over from the unchanged
    // scene.
    void SetUp() override { load(); }

    // Overrides replace whole top-level keys of the scene; nested objects are not merged, so an
    // override has to carry everything its key needs.
    void load(const json& overrides = json::object()) {
        // If the file cannot be opened the text stays empty and json::parse throws, which ends the
        // test before any desktop exists.
        std::ifstream file(std::string(CORVANE_TEST_DATA_DIR) + "/actions/scenes/desk.json");
        std::stringstream text;
        text << file.rdbuf();
        json scene = json::parse(text.str());
        for (auto it = overrides.begin(); it != overrides.end(); ++it) scene[it.key()] = it.value();
        // The old connection goes first, then the listener, and only then is the desktop replaced,
        // because the listener was built on that desktop's platform().
        client = testing::AgentClient();
        listener.reset();
        desktop = SimulatedDesktop::fromSceneText(scene.dump(), "desk.json");
        // Nothing removes a socket file, so every desktop gets a path of its own.
        const std::string path = directory.file("agent" + std::to_string(++loads) + ".sock");
        // The token given here has to equal the one that send() puts into its requests.
        listener = std::make_unique<SocketListener>(path, std::string("token"), desktop->platform(), [] {}, [] {},
                                                    [] {});
        listener->start();
        client = testing::AgentClient::connectWhenReady(path);
        // ASSERT_TRUE returns from load() only. In SetUp the fatal failure keeps the test body
        // from running, but a body that calls load() itself carries on after it.
        ASSERT_TRUE(client.isConnected());
    }

    // Writes one line and reads one line, so a response belongs to its request by order alone.
    // With no response the failure is recorded and an empty object returned, which lets the caller
    // go on to its own checks.
    json send(const std::string& method, const json& params) {
        const json request = {{"id", ++lastId}, {"method", method}, {"token", "token"}, {"params", params}};
        EXPECT_TRUE(client.send(request.dump() + "\n"));
        const auto line = client.readLine();
        EXPECT_TRUE(line) << "no response to " << request.dump();
        return line ? json::parse(*line) : json::object();
    }
    /// The result of a request that must succeed.
    json result(const std::string& method, const json& params) {
        // Not const on purpose of the lookup below: on a mutable object operator[] yields null for
        // an absent key, while on a const one that is undefined behaviour.
        json response = send(method, params);
        EXPECT_FALSE(response.contains("error")) << method << " " << params.dump() << ": " << response.dump();
        return response["result"];
    }
    json click(const json& params) { return result("click", params); }
    /// The error object of a click that must fail.
    json clickError(const json& params) {
        json response = send("click", params);
        EXPECT_TRUE(response.contains("error")) << params.dump() << ": " << response.dump();
        return response["error"];
    }
    // Entries in extra are applied last, so they can add a key such as rootElementIndex or
    // override noScreenshot.
    json observe(const std::string& app, const json& extra = json::object()) {
        json params = {{"app", app}, {"noScreenshot", true}};
        params.update(extra);
        return result("getAppState", params);
    }

    /// The index of the tree-text line that contains `text`.
    static int indexOf(const json& result, const std::string& text) {
        // The first line containing the text wins and case matters, so a label must not occur
        // earlier in the tree as part of another line.
        std::istringstream lines(result["snapshot"]["treeText"].get<std::string>());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(text) == std::string::npos) continue;
            // Leading tabs are indentation. stoi reads the digits after them and stops at the
            // first other character, so a line starting with two tabs and "7 " gives 7.
            return std::stoi(line.substr(line.find_first_not_of('\t')));
        }
        ADD_FAILURE() << "no line with " << text << " in\n" << result["snapshot"]["treeText"].get<std::string>();
        return -1;
    }
    // Searches the whole tree text for a substring. Tests therefore look for wording that only the
    // effect brings, such as "Later done", which the label "Later" cannot satisfy.
    static bool shows(const json& result, const std::string& text) {
        return result["snapshot"]["treeText"].get<std::string>().find(text) != std::string::npos;
    }
    /// Observes Desk and clicks the element whose line contains `label`.
    json clickOn(const std::string& label, const json& extra = json::object(), const std::string& app = "Desk") {
        // The observation happens right before the click, so the index is fresh. extra is merged
        // last and can override any of these parameters.
        json params = {{"app", app}, {"noScreenshot", true}, {"elementIndex", indexOf(observe(app), label)}};
        params.update(extra);
        return click(params);
    }
    json errorOn(const std::string& label, const json& extra = json::object(), const std::string& app = "Desk") {
        // Observes and clicks as clickOn does, but the click has to fail and the error object is
        // returned.
        json params = {{"app", app}, {"elementIndex", indexOf(observe(app), label)}};
        params.update(extra);
        return clickError(params);
    }
    // Seconds on the virtual clock. Some tests name a local variable now, which hides this method
    // for the rest of its scope.
    double now() { return desktop->clock().now(); }

    // Members are destroyed in reverse order: the client first, then the listener, then the
    // desktop it uses, and the directory holding the socket last. Reordering them would break
    // that.
    testing::TemporaryDirectory directory;
    std::unique_ptr<SimulatedDesktop> desktop;
    std::unique_ptr<SocketListener> listener;
    testing::AgentClient client;
    int lastId = 0;
    // Incremented before use, so the first socket is agent1.sock. Unlike the desktop, this count
    // and lastId carry on across load().
    int loads = 0;
};

// These objects are compared whole, so an actualPreview of null must be present here, and an
// additional key would fail the test.
const json suspectedNoop = {{"state", "unverified"}, {"reason", "suspected_noop"}, {"actualPreview", nullptr}};
// Pointer input is reported this way even when its effect shows in the tree, as the double click
// on "Now" demonstrates.
const json syntheticInput = {{"state", "unverified"}, {"reason", "synthetic_input"}, {"actualPreview", nullptr}};
const json selectionVerified = {{"state", "verified"}, {"property", "selection"}};

TEST_F(ClickTest, APressThatChangesNothingIsSuspectedNoopAfterTheLateWindow) {
    const double start = now();
    const json answer = clickOn("Nothing");
    // The parentheses around the json keep the preprocessor from splitting the braces at their
    // commas. Comparing the whole object also catches keys that should not be there.
    EXPECT_EQ(answer["action"], (json{{"path", "accessibility"},
                                      {"actionName", "AXPress"},
                                      {"fallbackReason", nullptr},
                                      {"verification", suspectedNoop},
                                      {"delivery", "background"},
                                      {"targetWindowId", 11}}));
    EXPECT_NEAR(now() - start, 1.0, 0.05) << "five polls of 0.2 s on the virtual clock";
    EXPECT_EQ(answer["snapshot"]["window"]["id"], 11);
    EXPECT_TRUE(answer["screenshot"].is_null());
}

// A detected change is expressed by the absence of the verification key. Polling stops at the
// first difference, so the time waited tells which poll saw it: 0.0 means the change was there at
// once.
TEST_F(ClickTest, ChangesAtOnceLateOrOnlyInTheWindowFrameOrList) {
    const struct {
        const char* button;
        // For "Move" and "Close Aux" this is merely the label again; there the evidence of a
        // change is the absent verification and the zero wait.
        const char* shown;
        double waited;
    } cases[] = {
        {"Now", "Done", 0.0},
        {"Later", "Later done", 0.6},  // appears at 0.5 s, seen by the poll at 0.6 s
        {"Move", "Move", 0.0},         // only the window's bounds change
        {"Close Aux", "Close Aux", 0.0},  // only the application's window list changes
    };
    for (const auto& c : cases) {
        // A new desktop for each row, so that effects of the previous button cannot count as a
        // change.
        load();
        const double start = now();
        const json answer = clickOn(c.button);
        EXPECT_FALSE(answer["action"].contains("verification")) << c.button << ": " << answer["action"].dump();
        EXPECT_EQ(answer["action"]["actionName"], "AXPress") << c.button;
        EXPECT_TRUE(shows(answer, c.shown)) << c.button;
        EXPECT_NEAR(now() - start, c.waited, 0.05) << c.button;
    }
    // Runs on the desktop left by the last row, where "Move" has not been pressed yet.
    EXPECT_EQ(clickOn("Move")["snapshot"]["window"]["x"], 120) << "the new bounds are rendered";
}

TEST_F(ClickTest, ALateChangeIsRenderedWithTheScreenshotTheRequestAskedFor) {
    const int later = indexOf(observe("Desk"), "Later");
    json answer = click({{"app", "Desk"}, {"elementIndex", later}});
    EXPECT_TRUE(shows(answer, "Later done"));
    EXPECT_EQ(answer["screenshotStatus"]["state"], "captured");

    load();
    // The new listener has no snapshot, so an observation is needed before the click. The index
    // taken from the first desktop still applies because the same scene is numbered the same way.
    observe("Desk");
    answer = click({{"app", "Desk"}, {"elementIndex", later}, {"noScreenshot", true}});
    EXPECT_TRUE(shows(answer, "Later done"));
    EXPECT_EQ(answer["screenshotStatus"]["state"], "skipped") << "the poll itself is rendered";
}

// Pressing "Gamma" from a snapshot of the whole window ends as a suspected no-op, as the outline
// test shows. From a subtree the same press carries no verdict, since that would need a comparable
// window tree.
TEST_F(ClickTest, AnActionInASubtreeSnapshotIsNotWatchedForLateChanges) {
    const json window = observe("Desk");
    const json subtree = observe("Desk", {{"rootElementIndex", indexOf(window, "outline Files")}});
    ASSERT_TRUE(shows(subtree, "Gamma"));
    const double start = now();
    const json answer = click({{"app", "Desk"}, {"noScreenshot", true}, {"elementIndex", indexOf(subtree, "Gamma")}});
    EXPECT_EQ(answer["action"]["actionName"], "AXPress");
    EXPECT_FALSE(answer["action"].contains("verification")) << "nothing to compare a subtree with";
    // Exact equality is meant: not a single poll may advance the clock.
    EXPECT_EQ(now(), start);

    // A snapshot exists at this point, so an unknown index is called stale. Without one the
    // message asks for a first snapshot instead.
    const json error = clickError({{"app", "Desk"}, {"elementIndex", 9999}});
    EXPECT_EQ(error["message"], "element 9999 is stale; run get-app-state again and use a fresh element index");
}

TEST_F(ClickTest, DeliveryIsForegroundOnlyForTheBooleanTrue) {
    const struct {
        json restore;
        const char* delivery;
    } cases[] = {{true, "foreground"}, {false, "background"}, {nullptr, "background"}};
    for (const auto& c : cases) {
        EXPECT_EQ(clickOn("Nothing", {{"restoreWindow", c.restore}})["action"]["delivery"], c.delivery)
            << c.restore.dump();
    }
}

// The request names window 11, which the press closes. The answer moves to window 12 and says
// window_changed, so the caller can see that the snapshot is not of the window it asked for.
TEST_F(ClickTest, AClickThatClosesTheNamedWindowAnswersWithTheCurrentWindow) {
    const json answer = clickOn("Shut", {{"windowId", 11}});
    EXPECT_EQ(answer["action"]["targetWindowId"], 12);
    EXPECT_EQ(answer["action"]["verification"], (json{{"state", "unverified"}, {"reason", "window_changed"}}));
    EXPECT_EQ(answer["snapshot"]["window"]["title"], "Aux");
}

TEST_F(ClickTest, IndexesMustNameTheElementsOfTheLastSnapshot) {
    // Sent before any observation, so the number itself does not matter; no index can be resolved
    // yet.
    json error = clickError({{"app", "Desk"}, {"elementIndex", 3}});
    EXPECT_EQ(error["code"], "element_not_found");
    EXPECT_EQ(error["message"], "element indexes require a fresh get-app-state snapshot for this app/window");

    const json before = observe("Desk");
    // Changes the scene behind the last snapshot: the index still exists there, but its element is
    // gone from the desktop.
    desktop->apply(R"([{"remove": "noop"}])");
    error = clickError({{"app", "Desk"}, {"elementIndex", indexOf(before, "Nothing")}});
    EXPECT_EQ(error["code"], "element_not_found");
    EXPECT_EQ(error["message"], "element " + std::to_string(indexOf(before, "Nothing")) +
                                    " is stale; run get-app-state again and use a fresh element index");

    load();
    const int now = indexOf(observe("Desk"), "Now");
    // Another action list: no longer the element the agent saw, although its index is carried over.
    desktop->apply(R"([{"setActions": ["AXPress", "AXDelete"], "element": "now"}])");
    error = clickError({{"app", "Desk"}, {"elementIndex", now}});
    EXPECT_EQ(error["message"], "element " + std::to_string(now) +
                                    " changed since the last snapshot; run get-app-state again and use a fresh "
                                    "element index");
    // load() replaced the desktop above, so this covers the changed element only: it received no
    // pointer event as a fallback.
    EXPECT_TRUE(desktop->deliveredEvents().empty());
}

// A disabled target delays the press instead of failing it. The 0.2 s is the wait for the button,
// well short of the 1.0 s spent when a press has no visible effect.
TEST_F(ClickTest, ADisabledButtonThatEnablesItselfIsPressedOnceEnabled) {
    const double start = now();
    const json answer = clickOn("Wait", json::object(), "Palette");
    EXPECT_TRUE(shows(answer, "Went"));
    EXPECT_NEAR(now() - start, 0.2, 0.051);
}

// The button picks the action: a left click may use AXConfirm, and a right click uses AXShowMenu.
// The empty event list at the end proves that neither fell back to the pointer.
TEST_F(ClickTest, AccessibilityActionsByButton) {
    json answer = clickOn("Confirm");
    EXPECT_EQ(answer["action"]["actionName"], "AXConfirm");
    EXPECT_TRUE(shows(answer, "Confirmed"));

    answer = clickOn("Options", {{"mouseButton", "right"}});
    EXPECT_EQ(answer["action"]["path"], "accessibility");
    EXPECT_EQ(answer["action"]["actionName"], "AXShowMenu");
    EXPECT_EQ(answer["action"]["fallbackReason"], nullptr);
    EXPECT_TRUE(shows(answer, "Rename")) << answer["snapshot"]["treeText"].get<std::string>();
    EXPECT_TRUE(desktop->deliveredEvents().empty());
}

TEST_F(ClickTest, OutlineRows) {
    // "Gamma" has to come first, while it is still the selected row; the click on "Alpha" takes
    // the selection away.
    json answer = clickOn("Gamma");
    EXPECT_EQ(answer["action"]["verification"], suspectedNoop) << "an already selected row is no row click";

    answer = clickOn("Alpha");
    EXPECT_EQ(answer["action"], (json{{"path", "accessibility"},
                                      {"actionName", "AXSelectedRows"},
                                      {"fallbackReason", nullptr},
                                      {"verification", selectionVerified},
                                      {"delivery", "background"},
                                      {"targetWindowId", 11}}))
        << "the press did not select it; writing the outline's selected rows did";
    // Read from the desktop itself, so the claimed verification is checked against the real state
    // and not only against the response.
    EXPECT_EQ(desktop->attribute("alpha", "AXSelected"), AXValue(true));

    answer = clickOn("Beta");
    EXPECT_EQ(answer["action"]["actionName"], "AXPress");
    EXPECT_EQ(answer["action"]["verification"], selectionVerified) << "the press selected it";
}

TEST_F(ClickTest, UnansweredCalls) {
    // Starts with a space because it is appended to each message of the table.
    const std::string advice =
        " within 3.0 s; it may be busy or showing a dialog, and the action may already have taken effect. Run "
        "get-app-state to check before retrying.";
    const struct {
        const char* label;
        const char* message;
    } cases[] = {
        {"Slow", "the app did not answer AXPress"},
        {"Delta", "the app did not answer the AXSelectedRows write"},
    };
    // "Delta" times out one step later than "Slow": its press is answered, and the write of the
    // selected rows that follows is not.
    for (const auto& c : cases) {
        const json error = errorOn(c.label);
        EXPECT_EQ(error["code"], "action_timeout") << c.label;
        EXPECT_EQ(error["message"], c.message + advice) << c.label;
    }
    // Here the application as a whole does not reply, so the message does not suggest that the
    // action may have taken effect.
    const json error = errorOn("Hang");
    EXPECT_EQ(error["code"], "action_timeout");
    EXPECT_EQ(error["message"],
              "'Desk' is not answering accessibility requests (no reply within 3.0 s); it may be busy or hung. Wait "
              "until it responds, then retry.");
}

// A click count of 2 skips the accessibility actions and forces the pointer route, where the
// target point is checked. Each refusal must come before any input is sent, which the two empty
// lists confirm for all rows together.
TEST_F(ClickTest, PointerTargetsThatCannotBeClicked) {
    const struct {
        const char* app;
        const char* label;
        const char* code;
        const char* message;
    } cases[] = {
        {"Editor", "Apply", "element_not_clickable",
         " is covered by AXSheet \"Save\", so no click was sent; close or finish what covers it, run get-app-state "
         "again and retry"},
        {"Desk", "Outside", "element_not_clickable",
         " is out of view and cannot be scrolled into view, so no click was sent; scroll its container, run "
         "get-app-state again and retry"},
        {"Desk", "Flat", "element_not_clickable", " has no clickable frame; no click was sent"},
    };
    for (const auto& c : cases) {
        const int index = indexOf(observe(c.app), c.label);
        const json error = clickError({{"app", c.app}, {"elementIndex", index}, {"clickCount", 2}});
        EXPECT_EQ(error["code"], c.code) << c.label;
        EXPECT_EQ(error["message"], "element " + std::to_string(index) + c.message) << c.label;
    }
    EXPECT_TRUE(desktop->deliveredEvents().empty());
    EXPECT_TRUE(desktop->deliveredRecords().empty());
}

TEST_F(ClickTest, BadArgumentsSendNothing) {
    const int now = indexOf(observe("Desk"), "Now");
    const struct {
        json params;
        const char* message;
    } cases[] = {
        {{{"elementIndex", now}, {"clickCount", 4}}, "clickCount must be at most 3"},
        {{{"elementIndex", now}, {"clickCount", 0}}, "clickCount must be a positive integer"},
        {{{"elementIndex", now}, {"clickCount", 1.5}}, "clickCount must be a positive integer"},
        {{{"elementIndex", now}, {"mouseButton", "Left"}}, "unsupported mouse button 'Left'"},
        {{{"elementIndex", now}, {"modifiers", ""}}, "click modifiers require modifier keys only"},
        {{{"elementIndex", now}, {"modifiers", "cmd+ Hyper"}}, "unsupported click modifier 'hyper'"},
        {{{"elementIndex", 1e300}}, "elementIndex is out of range"},
        {{{"x", 10}}, "missing y"},
        {{{"x", "10"}, {"y", 10}}, "x must be a number"},
        {{{"x", 1e308}, {"y", 10}, {"restoreWindow", true}}, "pointer coordinates are out of range"},
        {{{"x", 10}, {"y", -1e308}, {"restoreWindow", true}}, "pointer coordinates are out of range"},
    };
    for (const auto& c : cases) {
        json params = c.params;
        params["app"] = "Desk";
        const json error = clickError(params);
        EXPECT_EQ(error["code"], "invalid_argument") << params.dump();
        EXPECT_EQ(error["message"], c.message) << params.dump();
    }
    const json error = clickError({{"app", "Desk"}, {"x", 1e308}, {"y", 10}});
    EXPECT_EQ(error["code"], "background_unavailable");
    EXPECT_EQ(error["message"],
              "cannot identify the background click target; run get-app-state again or retry with --restore-window");
    EXPECT_TRUE(desktop->deliveredEvents().empty());
    EXPECT_TRUE(desktop->deliveredRecords().empty());
    EXPECT_EQ(desktop->attribute("now", "AXTitle"), AXValue("Now"));
}

TEST_F(ClickTest, ABackgroundClickOnAPopupIsRefused) {
    const json error = errorOn("Size");
    EXPECT_EQ(error["code"], "background_unavailable");
    EXPECT_EQ(error["message"],
              "a background click on a popup menu or web <select> opens the menu off screen or wedges the app's "
              "input; set the option with set-value on the popup element, or retry with --restore-window for a "
              "foreground click");
    // The refusal depends on background delivery, not on the element: in the foreground the same
    // popup is opened through AXPress.
    EXPECT_EQ(clickOn("Size", {{"restoreWindow", true}})["action"]["actionName"], "AXPress");
}

TEST_F(ClickTest, PointerClicks) {
    // A double click never tries an accessibility action; the pointer's press does the work.
    json answer = clickOn("Now", {{"clickCount", 2}});
    EXPECT_EQ(answer["action"], (json{{"path", "synthetic"},
                                      {"actionName", nullptr},
                                      {"fallbackReason", "actionUnsupported"},
                                      {"verification", syntheticInput},
                                      {"delivery", "background"},
                                      {"targetWindowId", 11}}));
    EXPECT_TRUE(shows(answer, "Done"));

    // The count of 3 sends this through the pointer too, now with foreground delivery; a single
    // click on "Nothing" is an AXPress.
    answer = clickOn("Nothing", {{"clickCount", 3}, {"restoreWindow", true}});
    EXPECT_EQ(answer["action"]["path"], "synthetic");
    EXPECT_EQ(answer["action"]["delivery"], "foreground");

    // A row scrolled out of its list is scrolled into view and clicked where it came to rest.
    answer = clickOn("Far");
    EXPECT_EQ(answer["action"]["fallbackReason"], "actionUnsupported");
    EXPECT_TRUE(shows(answer, "Far clicked"));

    // A floating panel of the same application in front of the element does not keep the click from it.
    answer = clickOn("Brush", json::object(), "Palette");
    EXPECT_TRUE(shows(answer, "Brushed"));

    answer = click({{"app", "Desk"}, {"x", 140}, {"y", 42}});  // window-relative: the "Now" button
    // A click by coordinates stands in for no accessibility action, so fallbackReason is null
    // here, unlike in the element clicks above.
    EXPECT_EQ(answer["action"]["verification"], syntheticInput);
    EXPECT_EQ(answer["action"]["fallbackReason"], nullptr);
}

// The recipient is checked again between the presses of a double click. Window 11 of pid 501
// passes for the first press; then window 21 of pid 502 is in front and the click stops with an
// error that admits the press already sent.
TEST_F(ClickTest, TheFenceStopsAForegroundDoubleClickWhenAnotherWindowComesForward) {
    // The first press brings another application forward, so the second is never sent.
    const json error = errorOn("Jump", {{"clickCount", 2}, {"restoreWindow", true}});
    EXPECT_EQ(error["code"], "window_not_focused");
    EXPECT_EQ(error["message"],
              "pointer input aborted because target pid 501 window 11 is no longer the focused topmost recipient "
              "(current: pid 502 window 21); 1 press(es) may already have been delivered; run get-app-state and "
              "verify state before retrying");
    int downs = 0;
    // The comparison adds 0 or 1, so downs counts the left-button presses that arrived. A result
    // of 2 would mean the second press went to the wrong window.
    for (const auto& delivered : desktop->deliveredEvents()) downs += delivered.event.type == CGEventType::leftMouseDown;
    EXPECT_EQ(downs, 1);
}

TEST_F(ClickTest, BackgroundClicksNeedTheirPrivateEntryPoints) {
    // One absent entry point is enough to rule out background input, and the error names it.
    load({{"privateEntryPoints", {{"missing", {"SLPSPostEventRecordTo"}}}}});
    const json error = errorOn("Brush", json::object(), "Palette");
    EXPECT_EQ(error["code"], "background_unavailable");
    EXPECT_EQ(error["message"],
              "background input is unavailable on this macOS version (missing SLPSPostEventRecordTo); retry with "
              "--restore-window to bring the app forward and use foreground input");
    // Checked before the foreground click below, which is expected to get through.
    EXPECT_TRUE(desktop->deliveredEvents().empty());
    EXPECT_TRUE(clickOn("Brush", {{"restoreWindow", true}}, "Palette")["snapshot"]["treeText"].get<std::string>().find(
                    "Brushed") != std::string::npos)
        << "the foreground needs none of them";
}

}  // namespace
}  // namespace corvane
