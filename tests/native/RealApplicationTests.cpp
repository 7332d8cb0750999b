// The native backend observing applications people run (a Qt 5 editor, Chromium, Firefox) through the real
// executable: each toolkit's bridge is read only through calls it survives, and what it answers is shown clean;
// the browsers' inputs, which take no text through the accessibility bus, are typed into by keys.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "native/HeadlessDesktop.hpp"
#include "native/NativeAgentTest.hpp"
#include "support/RunProcess.hpp"
#include "support/TemporaryDirectory.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::DesktopProgram;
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

/// Lines of the independent dump of everything the application exposes, drawn or not (showing_elements.py --all).
std::vector<std::string> dumpEverything(pid_t pid) {
    const testing::ProcessResult dump = testing::runProcess(
        "/usr/bin/python3", {CORVANE_SOURCE_DIR "/tests/native/showing_elements.py", std::to_string(pid), "--all"});
    std::vector<std::string> lines;
    std::istringstream split(dump.standardOutput);
    for (std::string line; std::getline(split, line);) lines.push_back(line);
    return lines;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

/// The test page as a browser draws it: every input of the form with its role word and value (checked states as
/// a check box's; text fields not settable, since neither browser applies a text written to them), the password alone redacted (not the label that names it), the button and the link; the closed
/// details' text and the hidden tab panel left out.
void expectTheFormAsOnScreen(const std::string& tree) {
    static const char* const present[] = {
        R"(text field Full name, Value: Ada Lovelace[,\n])",
        R"(text field Email[,\n])",
        R"(secure text field Password, Value: \[redacted\][,\n])",
        R"((text|container) Password[,\n])",
        R"(check box \(settable\) Gift wrap, Value: 1[,\n])",
        R"(radio button Standard, Value: 1[,\n])",
        R"(radio button Express, Value: 0[,\n])",
        R"(incrementor (\(settable\) )?Quantity, Value: 2[,\n])",
        R"(pop up button (\(settable\) )?Country, Value: Portugal[,\n])",
        R"(text field Notes, Value: Leave at the door[,\n])",
        R"(button Place order[,\n])",
        R"(link Terms of sale[,\n])",
        R"(tab \(selected\) Summary, Value: 1[,\n])",
        R"(tab History, Value: 0[,\n])",
        R"(text Visible summary panel[,\n])",
    };
    for (const char* pattern : present) {
        EXPECT_TRUE(std::regex_search(tree, std::regex(std::string(R"(\n\t+\d+ )") + pattern)))
            << pattern << " in\n" << tree;
    }
    for (const char* text : {"Hidden policy text that is not showing", "Hidden history panel", "hunter2"}) {
        EXPECT_EQ(tree.find(text), std::string::npos) << text << " in\n" << tree;
    }
    EXPECT_EQ(occurrences(tree, "[redacted]"), 1u) << tree;
    const std::regex page(R"(\n\t+\d+ html content)");
    EXPECT_EQ(std::distance(std::sregex_iterator(tree.begin(), tree.end(), page), std::sregex_iterator()), 1)
        << "only the front tab's page is drawn:\n" << tree;
}

const std::string formPage = "file://" CORVANE_SOURCE_DIR "/tests/native/pages/form.html";

/// The text of the editable element that has the keyboard focus in the process, as its bridge tells, without the
/// U+FEFF Firefox puts after each character beyond U+FFFF for its second UTF-16 unit (none: no such element).
std::optional<std::string> focusedText(pid_t pid) {
    const testing::ProcessResult found = testing::runProcess(
        "/usr/bin/python3",
        {"-c",
         "import re, sys, pyatspi\n"
         "def walk(node, depth=0):\n"
         "    s = node.getState()\n"
         "    if s.contains(pyatspi.STATE_FOCUSED) and s.contains(pyatspi.STATE_EDITABLE):\n"
         "        text = re.sub('(?<=[\\U00010000-\\U0010FFFF])\\uFEFF', '', node.queryText().getText(0, -1))\n"
         "        sys.stdout.buffer.write(text.encode()); sys.exit(0)\n"
         "    if depth < 40:\n"
         "        for child in node:\n"
         "            if child: walk(child, depth + 1)\n"
         "for app in pyatspi.Registry.getDesktop(0):\n"
         "    if app and app.get_process_id() == int(sys.argv[1]): walk(app)\n"
         "sys.exit(1)\n",
         std::to_string(pid)});
    if (found.exitStatus != 0) return std::nullopt;
    return found.standardOutput;
}

/// The index of the first tree line holding every one of `parts`; -1 when none does.
int indexOfLine(const std::string& tree, const std::vector<std::string>& parts) {
    std::istringstream lines(tree);
    for (std::string line; std::getline(lines, line);) {
        bool all = true;
        for (const std::string& part : parts) all &= line.find(part) != std::string::npos;
        const size_t digits = line.find_first_not_of('\t');
        if (all && digits != std::string::npos && std::isdigit(static_cast<unsigned char>(line[digits]))) {
            return std::stoi(line.substr(digits));
        }
    }
    return -1;
}

class RealApplications : public testing::NativeAgentTest {
protected:
    nlohmann::json observe(pid_t pid) {
        return call("getAppState", {{"app", "pid:" + std::to_string(pid)}, {"noScreenshot", true}}, 60s);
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

    /// The name input of the test page, observed as `tree`: a value write and typing by index are refused before
    /// anything is done, and text typed with the input focused goes by keys and is verified by reading it back,
    /// characters off the keyboard map and an emoji included (the browser's own account of the input agrees).
    void expectTypingIntoTheNameInputByKeys(pid_t pid, const std::string& tree) {
        const std::string app = "pid:" + std::to_string(pid);
        const int name = indexOfLine(tree, {"text field", "Ada Lovelace"});
        ASSERT_GE(name, 0) << tree;
        for (const auto& [method, argument] : {std::pair{"setValue", "value"}, std::pair{"typeText", "text"}}) {
            const nlohmann::json refused = call(method, {{"app", app}, {"elementIndex", name}, {argument, "Grace Hopper"},
                                                         {"noScreenshot", true}});
            EXPECT_EQ(refused["error"].value("code", ""), "value_not_settable") << method << ": " << refused.dump();
        }
        const nlohmann::json clicked =
            call("click", {{"app", app}, {"elementIndex", name}, {"restoreWindow", true}, {"noScreenshot", true}});
        ASSERT_TRUE(clicked.value("ok", false)) << clicked.dump();
        ASSERT_TRUE(testing::eventually([&] { return focusedText(pid) == "Ada Lovelace"; }))
            << focusedText(pid).value_or("(no focused input)");
        const nlohmann::json all =
            call("hotkey", {{"app", app}, {"key", "ctrl+a"}, {"restoreWindow", true}, {"noScreenshot", true}});
        ASSERT_TRUE(all.value("ok", false)) << all.dump();
        const std::string text = "Grüße é ß 中文 😀";
        const nlohmann::json typed =
            call("typeText", {{"app", app}, {"text", text}, {"restoreWindow", true}, {"noScreenshot", true}});
        ASSERT_TRUE(typed.value("ok", false)) << typed.dump();
        EXPECT_EQ(typed["result"]["action"]["path"], "synthetic") << typed.dump();
        EXPECT_EQ(typed["result"]["action"]["verification"],
                  (nlohmann::json{{"state", "verified"}, {"property", "focusedText"}}))
            << typed.dump();
        EXPECT_TRUE(testing::eventually([&] { return focusedText(pid) == text; }))
            << focusedText(pid).value_or("(no focused input)");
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
};

TEST_F(RealApplications, ObservesAQt5EditorWithoutCrashingItsAccessibilityAdaptor) {
    TemporaryDirectory files;
    const std::string path = files.file("notes.txt");
    std::ofstream(path) << "Remember the milk\n";
    DesktopProgram editor({"featherpad", path});
    waitForContent(editor.pid(), "Remember the milk", 30s);
    observeRepeatedly(editor.pid(), "Remember the milk");

    // Text typed into the editor goes in at its caret and keeps the rest: Qt's bridge takes an insertion's byte
    // length beyond its characters as text to replace ("é" inserted cut the note down to "Reé").
    const std::string tree = observe(editor.pid())["result"]["snapshot"].value("treeText", "");
    static const std::regex area(R"(\t(\d+) text area[^\n]*Remember the milk)");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(tree, found, area)) << tree;
    const nlohmann::json typed = call("typeText", {{"app", "pid:" + std::to_string(editor.pid())},
                                                   {"elementIndex", std::stoi(found[1])},
                                                   {"text", "é中 😀 "},
                                                   {"noScreenshot", true}});
    ASSERT_TRUE(typed.value("ok", false)) << typed.dump();
    EXPECT_EQ(typed["result"]["action"]["verification"].value("state", ""), "verified") << typed.dump();
    const testing::ProcessResult read = testing::runProcess(
        "/usr/bin/python3", {CORVANE_SOURCE_DIR "/tests/native/element_state.py", std::to_string(editor.pid()), "text",
                             "", "0"});
    EXPECT_NE(read.standardOutput.find("text=é中 😀 Remember the milk"), std::string::npos) << read.standardOutput;
    EXPECT_TRUE(running(editor.pid()));
}

TEST_F(RealApplications, ObservesChromiumWithoutEndingItsAccessibilityBridgeAndTypesIntoItsInputs) {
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
    const nlohmann::json response = observe(browser.pid());
    ASSERT_TRUE(response.value("ok", false)) << response.dump();
    expectTheFormAsOnScreen(response["result"]["snapshot"].value("treeText", ""));

    expectTypingIntoTheNameInputByKeys(browser.pid(), response["result"]["snapshot"].value("treeText", ""));
}

TEST_F(RealApplications, ObservesFirefoxWithWellFormedActionNamesAndItsFrontTabAloneAndTypesIntoItsInputs) {
    TemporaryDirectory profile;
    setenv("MOZ_ENABLE_ACCESSIBILITY", "1", 1);
    DesktopProgram browser({"firefox-esr", "--no-remote", "-profile", profile.file(""), formPage});
    waitForContent(browser.pid(), "Place order", 60s);
    // Firefox loads its New Tab page ahead, behind the front tab, laid out and visible but not showing; the
    // independent dump tells when it is there, and the tree must still hold the front tab's page alone.
    static const std::regex pageBehind(R"(^hidden\t\d+\tdocument web\t[^\t]*\tNew Tab$)");
    bool loadedBehind = false;
    for (const auto end = std::chrono::steady_clock::now() + 30s;
         !loadedBehind && std::chrono::steady_clock::now() < end && running(browser.pid());) {
        for (const std::string& line : dumpEverything(browser.pid())) loadedBehind |= std::regex_match(line, pageBehind);
        if (!loadedBehind) std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(loadedBehind) << "no New Tab page behind the front tab in the dump";
    observeRepeatedly(browser.pid(), "Place order");
    const nlohmann::json response = observe(browser.pid());
    ASSERT_TRUE(response.value("ok", false)) << response.dump();
    const std::string tree = response["result"]["snapshot"].value("treeText", "");
    expectTheFormAsOnScreen(tree);
    EXPECT_EQ(tree.find("html content New Tab"), std::string::npos) << tree;
    expectTypingIntoTheNameInputByKeys(browser.pid(), tree);
}

}  // namespace
}  // namespace corvane
