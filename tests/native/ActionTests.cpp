// The native backend acting through the accessibility bus on the GTK 3 widget factory the headless desktop runs
// and on a GTK 4 calculator: every write is read back independently, from the application's own bridge
// (element_state.py), and every test puts back what it changed in the widget factory, whose window the suite's
// other tests read too.


#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "native/HeadlessDesktop.hpp"
#include "native/NativeAgentTest.hpp"
#include "support/RunProcess.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

/// What the application tells of its first element with the role and name: "checked=…", "value=…", "text=…".
/// `nth` counts the enabled elements that match, in the tree's order.
std::string applicationSays(pid_t pid, const std::string& role, const std::string& name, int nth,
                            const std::string& field) {
    const testing::ProcessResult read =
        testing::runProcess("/usr/bin/python3", {CORVANE_SOURCE_DIR "/tests/native/element_state.py", std::to_string(pid),
                                                 role, name, std::to_string(nth)});
    std::istringstream lines(read.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(field + "=", 0) == 0) return line.substr(field.size() + 1);
    }
    return "(none: " + read.standardError + ")";
}

/// The frame of the first element of a recorded scene, depth first, with the role and title.
std::optional<std::array<double, 4>> recordedFrame(const nlohmann::json& node, const std::string& role,
                                                   const std::string& title) {
    if (node.is_object()) {
        const nlohmann::json* attributes = node.contains("attributes") ? &node["attributes"] : nullptr;
        if (attributes && attributes->is_object() && node.contains("frame") && attributes->value("AXRole", nlohmann::json()) == role &&
            attributes->value("AXTitle", nlohmann::json()) == title) {
            return node["frame"].get<std::array<double, 4>>();
        }
    }
    if (node.is_object() || node.is_array()) {
        for (const nlohmann::json& child : node) {
            if (auto found = recordedFrame(child, role, title)) return found;
        }
    }
    return std::nullopt;
}

class NativeActions : public testing::NativeAgentTest {
protected:
    void SetUp() override {
        NativeAgentTest::SetUp();
        pid = std::stoi(testing::HeadlessDesktop::start().value("WIDGET_FACTORY_PID"));
        // The factory registers with the accessibility bus in its own time after the desktop starts.
        ASSERT_TRUE(testing::eventually(
            [&] {
                const nlohmann::json response = call("getAppState", {{"app", app}, {"noScreenshot", true}}, 60s);
                return response.value("ok", false) &&
                       response["result"]["snapshot"].value("treeText", "").find("checkbutton") != std::string::npos;
            },
            60s));
    }

    nlohmann::json state() {
        const nlohmann::json response = call("getAppState", {{"app", app}, {"noScreenshot", true}}, 60s);
        EXPECT_TRUE(response.value("ok", false)) << response.dump().substr(0, 2000);
        return response;
    }

    /// The index of the first line of the tree that `pattern` (after the index) matches; -1 when none.
    /// Acts on GTK 4's calculator from now on, once its keypad is in its tree.
    void actOnCalculator(const testing::DesktopProgram& calculator) {
        pid = calculator.pid();
        app = "pid:" + std::to_string(pid);
        ASSERT_TRUE(testing::eventually(
            [&] {
                const nlohmann::json response = call("getAppState", {{"app", app}, {"noScreenshot", true}});
                return response.value("ok", false) &&
                       response["result"]["snapshot"].value("treeText", "").find("button 8 8") != std::string::npos;
            },
            30s));
    }

    int64_t indexOf(const std::string& pattern) {
        const std::string tree = state()["result"]["snapshot"].value("treeText", "");
        std::smatch match;
        if (!std::regex_search(tree, match, std::regex(R"(\n\t+(\d+) )" + pattern))) {
            ADD_FAILURE() << pattern << " not in\n" << tree;
            return -1;
        }
        return std::stoll(match[1].str());
    }

    /// Whether the application comes to tell `expected` of the element within the deadline.
    bool applicationComesToSay(const std::string& role, const std::string& name, int nth, const std::string& field,
                               const std::string& expected) {
        std::string last;
        const bool said = testing::eventually(
            [&] { return (last = applicationSays(pid, role, name, nth, field)) == expected; }, 5s);
        EXPECT_TRUE(said) << role << " " << name << " " << field << ": " << last << ", not " << expected;
        return said;
    }

    nlohmann::json act(const std::string& method, nlohmann::json params) {
        params["app"] = app;
        return call(method, params);
    }

    std::string app = "gtk3-widget-factory";
    pid_t pid = 0;
};

TEST_F(NativeActions, ClickingACheckButtonTogglesItAndClickingAgainPutsItBack) {
    ASSERT_EQ(applicationSays(pid, "check box", "checkbutton", 2, "checked"), "1");
    const int64_t index = indexOf(R"(check box \(settable\) checkbutton, Value: 1\n)");
    ASSERT_GE(index, 0);
    for (const char* expected : {"0", "1"}) {
        const nlohmann::json clicked = act("click", {{"elementIndex", index}});
        ASSERT_TRUE(clicked.value("ok", false)) << clicked.dump();
        applicationComesToSay("check box", "checkbutton", 2, "checked", expected);
        state();
    }
}

TEST_F(NativeActions, SetValueMovesASliderAndSetsACheckButtonByItsValue) {
    const struct {
        const char* pattern;
        const char* role;
        const char* name;
        int nth;
        const char* field;
        const char* written;
        const char* original;
    } cases[] = {
        {R"(slider \(settable\), Value: 50\n)", "slider", "", 0, "value", "30", "50"},
        {R"(text field \(settable\), Value: entry\n)", "text", "", 2, "text", "written here", "entry"},
        {R"(check box \(settable\) checkbutton, Value: 1\n)", "check box", "checkbutton", 2, "checked", "0", "1"},
        {R"(incrementor, Value: 50\n)", "spin button", "", 0, "value", "7", "50"},
        // The text view's scroll bar, which scrolls it (the one before the tab groups).
        {R"(scroll bar 0\n(?=\t+\d+ tab group))", "scroll bar", "", 3, "value", "200", "0"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.role);
        const int64_t index = indexOf(each.pattern);
        ASSERT_GE(index, 0);
        for (const char* value : {each.written, each.original}) {
            const nlohmann::json set = act("setValue", {{"elementIndex", index}, {"value", value}});
            ASSERT_TRUE(set.value("ok", false)) << set.dump();
            applicationComesToSay(each.role, each.name, each.nth, each.field, value);
            state();
        }
    }
}

TEST_F(NativeActions, AValueTheApplicationClampsIsAMismatchShowingWhatItKept) {
    const int64_t index = indexOf(R"(slider \(settable\), Value: 50\n)");
    ASSERT_GE(index, 0);
    const nlohmann::json set = act("setValue", {{"elementIndex", index}, {"value", "500"}});
    ASSERT_TRUE(set.value("ok", false)) << set.dump().substr(0, 2000);
    const nlohmann::json verification = set["result"]["action"]["verification"];
    EXPECT_EQ(verification.value("reason", ""), "value_mismatch") << verification.dump();
    EXPECT_EQ(verification.value("actualPreview", ""), "100.0") << verification.dump();
    applicationComesToSay("slider", "", 0, "value", "100");
    ASSERT_TRUE(act("setValue", {{"elementIndex", index}, {"value", "50"}}).value("ok", false));
    applicationComesToSay("slider", "", 0, "value", "50");
}

/// A press on a radio button that is on already changes nothing: the answer says so once the late-change wait,
/// a second of real time, has seen nothing change.
TEST_F(NativeActions, AnActionTheApplicationIgnoresIsASuspectedNoOpAfterTheLateChangeWait) {
    const int64_t index = indexOf(R"(radio button radiobutton, Value: 1\n)");
    ASSERT_GE(index, 0);
    const auto started = std::chrono::steady_clock::now();
    const nlohmann::json clicked = act("click", {{"elementIndex", index}});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(clicked.value("ok", false)) << clicked.dump().substr(0, 2000);
    EXPECT_EQ(clicked["result"]["action"]["verification"].value("reason", ""), "suspected_noop")
        << clicked["result"]["action"].dump();
    EXPECT_GE(took, 1s);
}

TEST_F(NativeActions, AnIndexTheObservationDoesNotHaveIsRefusedBeforeAnythingIsDone) {
    const int64_t check = indexOf(R"(check box \(settable\) checkbutton, Value: 1\n)");
    ASSERT_GE(check, 0);
    for (const char* method : {"click", "setValue", "performSecondaryAction"}) {
        SCOPED_TRACE(method);
        const nlohmann::json refused = act(method, {{"elementIndex", 100000}, {"value", "0"}, {"action", "press"}});
        ASSERT_TRUE(refused.contains("error")) << refused.dump().substr(0, 2000);
        EXPECT_EQ(refused["error"].value("code", ""), "element_not_found") << refused.dump();
    }
    EXPECT_EQ(applicationSays(pid, "check box", "checkbutton", 2, "checked"), "1");
}

TEST_F(NativeActions, AnApplicationKilledBetweenObservationAndActionGivesAClearError) {
    testing::DesktopProgram dialog({"zenity", "--entry", "--title=Doomed", "--text=Soon gone"});
    app = "pid:" + std::to_string(dialog.pid());
    ASSERT_TRUE(testing::eventually(
        [&] {
            const nlohmann::json response = call("getAppState", {{"app", app}, {"noScreenshot", true}});
            return response.value("ok", false) &&
                   response["result"]["snapshot"].value("treeText", "").find("text field") != std::string::npos;
        },
        30s));
    const int64_t index = indexOf(R"(text field \(settable\))");
    ASSERT_GE(index, 0);
    kill(dialog.pid(), SIGKILL);
    ASSERT_TRUE(testing::eventually([&] { return kill(dialog.pid(), 0) != 0 || waitpid(dialog.pid(), nullptr, WNOHANG) > 0; }));
    const nlohmann::json refused = act("setValue", {{"elementIndex", index}, {"value", "too late"}});
    ASSERT_TRUE(refused.contains("error")) << refused.dump().substr(0, 2000);
    EXPECT_EQ(refused["error"].value("code", ""), "app_not_found") << refused.dump();
}

/// Text typed into an entry and into a text view reads back exactly as the application holds it: accents, a
/// letter without a capital, Chinese, an emoji (two UTF-16 units) and 10,000 characters with combining marks.
TEST_F(NativeActions, TypedTextReadsBackExactlyFromTheApplication) {
    std::string combining;
    for (int i = 0; i < 5000; ++i) combining += "e\xCC\x81";  // e and a combining acute accent
    const std::string texts[] = {"\xC3\xA9t\xC3\xA9 \xC3\x9F \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80", combining};
    const struct {
        const char* pattern;
        const char* role;
        int nth;
    } targets[] = {
        {R"(text field \(settable\), Value: entry\n)", "text", 2},
        {R"(text area \(settable\), Value: Lorem)", "text", 3},
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target.pattern);
        const std::string original = applicationSays(pid, target.role, "", target.nth, "text");
        const int64_t index = indexOf(target.pattern);
        ASSERT_GE(index, 0);
        for (const std::string& text : texts) {
            SCOPED_TRACE(text.substr(0, 12));
            ASSERT_TRUE(act("setValue", {{"elementIndex", index}, {"value", ""}}).value("ok", false));
            const nlohmann::json typed = act("typeText", {{"elementIndex", index}, {"text", text}});
            ASSERT_TRUE(typed.value("ok", false)) << typed.dump().substr(0, 2000);
            EXPECT_EQ(typed["result"]["action"]["verification"].value("state", ""), "verified")
                << typed["result"]["action"].dump();
            applicationComesToSay(target.role, "", target.nth, "text", text);
        }
        ASSERT_TRUE(act("setValue", {{"elementIndex", index}, {"value", original}}).value("ok", false));
        applicationComesToSay(target.role, "", target.nth, "text", original);
    }
}

/// What is typed into a password entry shows nowhere: not in the answer, not in the tree, not in what the
/// provider writes to its log.
TEST_F(NativeActions, TextTypedIntoAPasswordEntryIsNeverEchoed) {
    testing::DesktopProgram dialog({"zenity", "--password", "--title=Secret"});
    app = "pid:" + std::to_string(dialog.pid());
    ASSERT_TRUE(testing::eventually(
        [&] {
            const nlohmann::json response = call("getAppState", {{"app", app}, {"noScreenshot", true}});
            return response.value("ok", false) &&
                   response["result"]["snapshot"].value("treeText", "").find("secure text field") != std::string::npos;
        },
        30s));
    const int64_t index = indexOf(R"(secure text field)");
    ASSERT_GE(index, 0);
    const std::string secret = "c0rrect-h0rse-battery";
    const nlohmann::json typed = act("typeText", {{"elementIndex", index}, {"text", secret}, {"noScreenshot", true}});
    ASSERT_TRUE(typed.value("ok", false)) << typed.dump().substr(0, 2000);
    EXPECT_EQ(typed.dump().find(secret), std::string::npos) << typed.dump();
    EXPECT_EQ(typed.dump().find("c0rrect"), std::string::npos) << typed.dump();
    EXPECT_EQ(state().dump().find("c0rrect"), std::string::npos);
    EXPECT_EQ(agent->standardError().find("c0rrect"), std::string::npos) << agent->standardError();
}

TEST_F(NativeActions, SetValueOnALabelOrADisabledEntryIsRefusedAndChangesNothing) {
    const int64_t label = indexOf(R"(text (?!field|area)[^\n,(]+\n)");
    ASSERT_GE(label, 0);
    const nlohmann::json refused = act("setValue", {{"elementIndex", label}, {"value", "changed"}});
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_EQ(refused["error"].value("code", ""), "value_not_settable") << refused.dump();
    const int64_t disabled = indexOf(R"(text field \(disabled\), Value: entry\n)");
    ASSERT_GE(disabled, 0);
    const nlohmann::json disabledRefused = act("setValue", {{"elementIndex", disabled}, {"value", "changed"}});
    EXPECT_FALSE(disabledRefused.value("ok", true)) << disabledRefused.dump();
    EXPECT_GE(indexOf(R"(text field \(disabled\), Value: entry\n)"), 0);
}

TEST_F(NativeActions, AnUnknownSecondaryActionIsRefusedWithItsName) {
    const int64_t index = indexOf(R"(check box \(settable\) checkbutton, Value: 1\n)");
    ASSERT_GE(index, 0);
    const nlohmann::json refused = act("performSecondaryAction", {{"elementIndex", index}, {"action", "Fly away"}});
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_EQ(refused["error"].value("code", ""), "action_not_supported") << refused.dump();
    EXPECT_NE(refused.dump().find("Fly away"), std::string::npos) << refused.dump();
    EXPECT_EQ(applicationSays(pid, "check box", "checkbutton", 2, "checked"), "1");
}

/// A click on a cell of a tree view of several columns selects its row, through the table (GTK 3 refuses the
/// Selection interface's SelectChild there), read back from the application, which is left without a selection
/// again.
TEST_F(NativeActions, ClickingATableCellSelectsItsRowThroughTheTablesSelection) {
    ASSERT_EQ(applicationSays(pid, "table cell", "Andrea", 0, "selected"), "0");
    const int64_t index = indexOf(R"(cell[^\n]*Andrea)");
    ASSERT_GE(index, 0);
    const nlohmann::json clicked = act("click", {{"elementIndex", index}});
    ASSERT_TRUE(clicked.value("ok", false)) << clicked.dump().substr(0, 2000);
    EXPECT_EQ(clicked["result"]["action"]["verification"].value("state", ""), "verified")
        << clicked["result"]["action"].dump();
    applicationComesToSay("table cell", "Andrea", 0, "selected", "1");
    const testing::ProcessResult cleared = testing::runProcess(
        "/usr/bin/python3",
        {"-c", "import pyatspi, sys\n"
               "for app in pyatspi.Registry.getDesktop(0):\n"
               "    if app is not None and app.get_process_id() == int(sys.argv[1]):\n"
               "        stack = [app]\n"
               "        while stack:\n"
               "            e = stack.pop()\n"
               "            if e is not None and e.getRoleName() == 'table': e.querySelection().clearSelection()\n"
               "            elif e is not None: stack.extend(e)\n",
         std::to_string(pid)});
    EXPECT_EQ(cleared.exitStatus, 0) << cleared.standardError;
    applicationComesToSay("table cell", "Andrea", 0, "selected", "0");
}

/// A click on a row of a list dialog selects the row and leaves the dialog open: the cell's "activate" is the
/// row activation of a double click, which would answer the dialog with the row.
TEST_F(NativeActions, ClickingARowOfAListDialogSelectsItWithoutAnsweringTheDialog) {
    testing::DesktopProgram dialog({"zenity", "--list", "--title=Fruit", "--column=Fruit", "apple", "banana", "cherry"});
    pid = dialog.pid();
    app = "pid:" + std::to_string(pid);
    ASSERT_TRUE(testing::eventually(
        [&] {
            const nlohmann::json response = call("getAppState", {{"app", app}, {"noScreenshot", true}});
            return response.value("ok", false) &&
                   response["result"]["snapshot"].value("treeText", "").find("cell cherry") != std::string::npos;
        },
        30s));
    ASSERT_EQ(applicationSays(pid, "table cell", "banana", 0, "selected"), "0");
    const int64_t index = indexOf("cell banana");
    ASSERT_GE(index, 0);
    const nlohmann::json clicked = act("click", {{"elementIndex", index}});
    ASSERT_TRUE(clicked.value("ok", false)) << clicked.dump().substr(0, 2000);
    applicationComesToSay("table cell", "banana", 0, "selected", "1");
    EXPECT_EQ(dialog.readLine(0ms), "");
}

/// GTK 4 names its press "activate" and keeps actions of its own (clipboard.*, menu.*) in the same list. Its
/// extents are relative to its own window (it has no place on the screen to tell on X11), so a click by element,
/// which first checks that the element's window is the one observed, finds the window by its title.
TEST_F(NativeActions, ClickingAndPressingAGtk4CalculatorsButtonsTypesTheirDigits) {
    testing::DesktopProgram calculator({"gnome-calculator"});
    ASSERT_NO_FATAL_FAILURE(actOnCalculator(calculator));
    const int64_t seven = indexOf("button 7 7\n");
    ASSERT_GE(seven, 0);
    const nlohmann::json clicked = act("click", {{"elementIndex", seven}});
    ASSERT_TRUE(clicked.value("ok", false)) << clicked.dump();
    EXPECT_EQ(clicked["result"]["action"].value("path", ""), "accessibility") << clicked.dump();
    const int64_t eight = indexOf("button 8 8\n");
    ASSERT_GE(eight, 0);
    const nlohmann::json pressed = act("performSecondaryAction", {{"elementIndex", eight}, {"action", "press"}});
    ASSERT_TRUE(pressed.value("ok", false)) << pressed.dump();
    applicationComesToSay("text", "", 0, "text", "78");
}

/// GTK 4 on X11 tells positions relative to its window, inside the margin it keeps around it; the backend places
/// them on the screen, so a button's frame is where a pointer reaches it, and the element found at a point is the
/// one drawn there.
TEST_F(NativeActions, AGtk4ButtonsFrameIsWhereItIsOnTheScreen) {
    testing::DesktopProgram calculator({"gnome-calculator"});
    ASSERT_NO_FATAL_FAILURE(actOnCalculator(calculator));
    const nlohmann::json recorded = call("recordWindow", {{"app", app}, {"noScreenshot", true}});
    ASSERT_TRUE(recorded.value("ok", false)) << recorded.dump().substr(0, 2000);
    const std::optional<std::array<double, 4>> seven = recordedFrame(recorded["result"]["scene"], "AXButton", "7 7");
    ASSERT_TRUE(seven) << recorded.dump().substr(0, 4000);
    const int x = static_cast<int>((*seven)[0] + (*seven)[2] / 2), y = static_cast<int>((*seven)[1] + (*seven)[3] / 2);

    // Another client's pointer at the frame's centre presses the button.
    const nlohmann::json observed = state();
    const nlohmann::json& shown = observed["result"]["snapshot"]["window"];
    const std::string id = std::to_string(shown["id"].get<unsigned long>());
    testing::runProcess("/usr/bin/xdotool", {"windowactivate", id});
    ASSERT_TRUE(testing::eventually([&] {
        const std::string active = testing::runProcess("/usr/bin/xdotool", {"getactivewindow"}).standardOutput;
        return active.substr(0, active.find('\n')) == id;
    }));
    testing::runProcess("/usr/bin/xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    applicationComesToSay("text", "", 0, "text", "7");

    // The provider's click at that point, in the window's screenshot coordinates, finds the button there.
    const nlohmann::json clicked = act("click", {{"x", x - shown["x"].get<int>()},
                                                 {"y", y - shown["y"].get<int>()},
                                                 {"noScreenshot", true},
                                                 {"restoreWindow", true}});
    ASSERT_TRUE(clicked.value("ok", false)) << clicked.dump();
    applicationComesToSay("text", "", 0, "text", "77");
}

}  // namespace
}  // namespace corvane
