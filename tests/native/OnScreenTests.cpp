// What the native backend renders of real applications is what they draw: every showing, named control of an
// independent dump of the accessibility tree (tests/native/showing_elements.py) appears with its role word and
// checked state, content that is not drawn (closed menus, unselected pages) does not, and the focus matches.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/HeadlessDesktop.hpp"
#include "native/NativeAgentTest.hpp"
#include "support/RunProcess.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::DesktopProgram;
using testing::HeadlessDesktop;

/// The tree text's role words of the controls the comparison covers, by the dump's role names.
const std::map<std::string, std::string>& roleWords() {
    static const std::map<std::string, std::string> words{
        {"push button", "button"},       {"check box", "check box"},         {"radio button", "radio button"},
        {"toggle button", "toggle button"}, {"combo box", "pop up button"}, {"page tab", "tab"},
        {"spin button", "incrementor"},  {"slider", "slider"},               {"menu", "menu"},
        {"link", "link"},
    };
    return words;
}

bool checkable(const std::string& role) {
    return role == "check box" || role == "radio button" || role == "toggle button";
}

std::string escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

/// One line of the dump: depth, role name, state marks and name.
struct Dumped {
    std::string role, marks, name;
    bool has(const std::string& mark) const { return ("," + marks + ",").find("," + mark + ",") != std::string::npos; }
};

std::vector<Dumped> dumpShowing(pid_t pid) {
    const testing::ProcessResult dump =
        testing::runProcess("/usr/bin/python3", {CORVANE_SOURCE_DIR "/tests/native/showing_elements.py", std::to_string(pid)});
    EXPECT_EQ(dump.exitStatus, 0) << dump.standardError;
    std::vector<Dumped> elements;
    std::istringstream lines(dump.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.size() < 3 || fields[0] == "0") continue;  // the window itself
        elements.push_back({fields[1], fields[2], fields.size() > 3 ? fields[3] : ""});
    }
    return elements;
}

struct Application {
    const char* what;
    /// Programs started in order, each with its process's pid in `pids`; the last is the one observed.
    std::vector<std::vector<std::string>> programs;
    /// Observed instead of a started program (one the headless desktop runs): its variable.
    const char* desktopPid;
    std::vector<std::string> present;  ///< patterns in the tree text once it is ready
    std::vector<std::string> absent;   ///< texts that must not appear
    bool focusMatches;                 ///< the dump's focused control, when it shows one, is the tree's focus
    /// Every named control of the dump is in the tree. Not for GTK 4: its compound buttons hold an inner button
    /// with the label, which the tree text folds into the outer one, named after its type where it has no label.
    bool controlsCompared = true;
};

class OnScreen : public testing::NativeAgentTest {
protected:
    /// The tree text once every pattern of `ready` is in it (an application builds its tree after it shows its
    /// window), or the last one read at the deadline.
    std::string treeWhen(pid_t pid, const std::vector<std::string>& ready) {
        std::string tree;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            const nlohmann::json response =
                call("getAppState", {{"app", "pid:" + std::to_string(pid)}, {"noScreenshot", true}});
            if (response.value("ok", false)) {
                tree = response["result"]["snapshot"]["treeText"];
                if (std::all_of(ready.begin(), ready.end(),
                                [&](const std::string& pattern) { return std::regex_search(tree, std::regex(pattern)); })) {
                    return tree;
                }
            }
            std::this_thread::sleep_for(200ms);
        }
        return tree;
    }
};

TEST_F(OnScreen, RendersWhatTheApplicationsDrawWithTheirRolesCheckedStatesAndFocus) {
    const std::string file = directory.file("small.txt");
    testing::runProcess("/bin/sh", {"-c", "printf 'hello world\\nsecond line\\n' > '" + file + "'"});
    const std::string key = std::to_string(40000 + getpid() % 20000);
    const Application applications[] = {
        {"mousepad with a small file", {{"mousepad", "--disable-server", file}}, nullptr,
         {R"(\n\t+\d+ tab \(selected[^\n]*\n\t+\d+ scroll area\n\t+\d+ text area \(settable\), Value: hello world second line\n)"},
         {"Save As"}, true},
        {"the GTK 3 demo's Info page", {}, "GTK_DEMO_PID",
         {R"(\n\t+\d+ tab \(selected\) Info, Value: 1\n)", R"(\n\t+\d+ text area, Value: Application Class Demonstrates)"},
         {"#include"}, false},
        {"the GTK 3 widget factory", {}, "WIDGET_FACTORY_PID", {R"(\n\t+\d+ tab \(selected\) page 1, Value: 1\n)"},
         {"Donald Duck", "Get Busy", "About Widget Factory"}, false},
        {"GTK 4's text editor", {{"gnome-text-editor", "--standalone", file}}, nullptr,
         {R"(\n\t+\d+ text area [^\n]*Value: hello world second line)"}, {}, true, false},
        {"GTK 4's calculator", {{"gnome-calculator"}}, nullptr, {R"(\n\t+\d+ button [^\n]*\n)"}, {}, true, false},
        {"a zenity form", {{"zenity", "--forms", "--text=Sign up", "--add-entry=User name", "--add-password=Secret"}},
         nullptr, {R"(\n\t+\d+ secure text field \(settable\), Value: \[redacted\]\n)", R"(\n\t+\d+ text User name\n)"}, {}, false},
        {"a zenity calendar", {{"zenity", "--calendar", "--text=Pick a day"}}, nullptr,
         {R"(\n\t+\d+ date field)", R"(\n\t+\d+ text Pick a day\n)"}, {}, false},
        {"a yad notebook of forms in other processes",
         {{"yad", "--plug=" + key, "--tabnum=1", "--form", "--field=Name", "--field=Agree:CHK"},
          {"yad", "--plug=" + key, "--tabnum=2", "--form", "--field=City"},
          {"yad", "--notebook", "--key=" + key, "--tab=First", "--tab=Second", "--title=Notebook"}},
         nullptr,
         {R"(\n\t+\d+ tab \(selected\) First, Value: 1\n)", R"(\n\t+\d+ check box \(settable\) Agree, Value: 0\n)",
          R"(\n\t+\d+ text Name\n)"},
         {"City"}, false},
    };
    for (const Application& application : applications) {
        SCOPED_TRACE(application.what);
        std::vector<std::unique_ptr<DesktopProgram>> programs;
        for (const std::vector<std::string>& argv : application.programs) {
            programs.push_back(std::make_unique<DesktopProgram>(argv));
        }
        const pid_t pid = application.desktopPid ? std::stoi(HeadlessDesktop::start().value(application.desktopPid))
                                                 : programs.back()->pid();
        std::vector<std::string> ready = application.present;
        if (application.focusMatches) ready.emplace_back("\nThe focused UI element is ");  // a window takes focus late
        const std::string tree = treeWhen(pid, ready);
        for (const std::string& pattern : application.present) {
            EXPECT_TRUE(std::regex_search(tree, std::regex(pattern))) << pattern << " in\n" << tree;
        }
        for (const std::string& text : application.absent) {
            EXPECT_EQ(tree.find(text), std::string::npos) << text << " in\n" << tree;
        }
        std::optional<Dumped> focused;
        for (const Dumped& element : dumpShowing(pid)) {
            const auto word = roleWords().find(element.role);
            if (element.has("focused") && (word != roleWords().end() || element.role == "text")) focused = element;
            if (!application.controlsCompared || element.name.empty() || word == roleWords().end()) continue;
            std::string pattern = R"(\n\t+\d+ )" + word->second + R"(( \([^)\n]*\))? )" + escaped(element.name);
            if (checkable(element.role)) {
                pattern += ", Value: " + std::string(element.has("mixed") ? "2" : element.has("checked") ? "1" : "0");
            }
            EXPECT_TRUE(std::regex_search(tree, std::regex(pattern + "[,\n]")))
                << element.role << " " << element.name << " (" << element.marks << ") in\n" << tree;
        }
        // The focus is the window manager's to give, and a window may lose it between the two reads.
        if (application.focusMatches && focused) {
            const auto word = roleWords().find(focused->role);
            const std::string words = focused->role == "text" ? "text (field|area)" : word->second;
            EXPECT_TRUE(std::regex_search(tree, std::regex("\nThe focused UI element is \\d+ " + words + "[ ,.]")))
                << focused->role << " " << focused->name << " in\n" << tree;
        }
    }
}

}  // namespace
}  // namespace corvane
