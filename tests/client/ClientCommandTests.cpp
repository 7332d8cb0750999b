#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "ComputerUseClient/ClientCommand.hpp"
#include "ComputerUseClient/ClientConnection.hpp"
#include "ComputerUseClient/ClientOutput.hpp"
#include "ComputerUseMacOS/CommandLine.hpp"
#include "support/TemporaryDirectory.hpp"

namespace corvane::client {
namespace {

using corvane::readToken;

using json = nlohmann::json;

// Option names map to parameter names per command, not by one spelling rule: --element-index
// becomes rootElementIndex for get-app-state but elementIndex for set-value. A flag without a
// value becomes true. The word after a valued option is its value even when it starts with a dash
// or is empty, so "--y -2" gives -2.0 and "--value" with an empty word gives an empty string.
TEST(ClientCommandLine, OptionsBecomeTypedParameters) {
    struct Case {
        std::vector<std::string> words;
        std::string method;
        json params;
    };
    const std::vector<Case> cases = {
        {{"handshake"}, "handshake", json::object()},
        {{"list-windows", "--app", "Notes"}, "listWindows", {{"app", "Notes"}}},
        {{"get-app-state", "--app", "pid:42", "--window-id", "7", "--no-screenshot", "--element-index", "3"},
         "getAppState",
         {{"app", "pid:42"}, {"windowId", 7}, {"noScreenshot", true}, {"rootElementIndex", 3}}},
        {{"click", "--app", "Notes", "--x", "10.5", "--y", "-2", "--modifiers", "cmd+shift", "--restore-window"},
         "click",
         {{"app", "Notes"}, {"x", 10.5}, {"y", -2.0}, {"modifiers", "cmd+shift"}, {"restoreWindow", true}}},
        {{"set-value", "--app", "A", "--element-index", "4", "--value", ""},
         "setValue",
         {{"app", "A"}, {"elementIndex", 4}, {"value", ""}}},
        {{"drag", "--app", "A", "--from-element-index", "1", "--to-x", "5", "--to-y", "6"},
         "drag",
         {{"app", "A"}, {"fromElementIndex", 1}, {"toX", 5.0}, {"toY", 6.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0]);
        Invocation invocation = parseInvocation(c.words);
        EXPECT_EQ(invocation.command->method, c.method);
        // nlohmann::json compares integers and floats by value, so 5 and 5.0 match here, while the
        // string "5" would not.
        EXPECT_EQ(invocation.params, c.params);
    }
}

// --socket and --json are recognised after the command name as well as before it. --screenshot-out
// names a file on the client's side, so it is kept beside the parameters and must not appear in
// what is sent.
TEST(ClientCommandLine, GlobalOptionsStandAnywhereAndScreenshotOutStaysLocal) {
    ParsedCommandLine parsed = parseCommandLine(
        {"get-app-state", "--socket", "/tmp/s", "--app", "Notes", "--screenshot-out", "shot.png", "--json"});
    EXPECT_EQ(parsed.connection.socketPath, "/tmp/s");
    EXPECT_TRUE(parsed.connection.rawJson);
    // The invocation is optional, so the test has to stop here if it is absent instead of
    // dereferencing it below.
    ASSERT_TRUE(parsed.invocation);
    EXPECT_EQ(parsed.invocation->screenshotOut, "shot.png");
    // The extra parentheses are needed because braces do not shield commas from the preprocessor,
    // which would split the value into several macro arguments.
    EXPECT_EQ(parsed.invocation->params, (json{{"app", "Notes"}}));
}

TEST(ClientCommandLine, ObservingCommandsAskForAScreenshotOnlyWhenItIsWrittenOrPrinted) {
    struct Case {
        std::vector<std::string> words;
        bool rawJson;
        std::optional<bool> noScreenshot;  ///< none: the key is not sent
    };
    const std::vector<Case> cases = {
        {{"get-app-state", "--app", "A"}, false, true},
        {{"click", "--app", "A", "--x", "1", "--y", "2"}, false, true},
        {{"get-app-state", "--app", "A", "--screenshot-out", "shot.png"}, false, std::nullopt},
        {{"scroll", "--app", "A", "--direction", "up"}, true, std::nullopt},
        {{"get-app-state", "--app", "A", "--no-screenshot", "--screenshot-out", "shot.png"}, false, true},
        {{"list-apps"}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[0] + (c.rawJson ? " --json" : ""));
        const json params = requestParams(parseInvocation(c.words), c.rawJson);
        if (c.noScreenshot) {
            EXPECT_EQ(params.value("noScreenshot", json()), *c.noScreenshot);
        } else {
            EXPECT_FALSE(params.contains("noScreenshot"));
        }
    }
}

// Each message names the offending word, and several add the help command to run. "1.5" is refused
// for --window-id although it is a number, because that option wants a whole one. A timeout of 0
// gets the same message as one that is no number.
TEST(ClientCommandLine, MistakesAreUsageErrorsThatSayWhatToFix) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, "no command given; run computer-use --help for the list"},
        {{"frobnicate"}, "unknown command 'frobnicate'; run computer-use --help for the list"},
        {{"list-apps", "--app", "x"}, "list-apps does not take '--app'; run computer-use list-apps --help"},
        {{"click", "--x"}, "--x needs a value"},
        {{"click", "--x", "ten"}, "--x expects a number, not 'ten'"},
        {{"get-app-state", "--window-id", "1.5"}, "--window-id expects a whole number, not '1.5'"},
        {{"--repl", "handshake"}, "--repl takes no command; type commands at its prompt"},
        {{"list-windows"},
         "list-windows needs --app (application name, bundle identifier or pid:<n>); run computer-use list-windows "
         "--help"},
        {{"set-value", "--app", "A", "--value", "v"},
         "set-value needs --element-index (the element); run computer-use set-value --help"},
        {{"get-app-state", "--app", "A", "--no-screenshot=yes"}, "--no-screenshot takes no value"},
        {{"--timeout", "0", "handshake"}, "--timeout expects a number of seconds above 0, not '0'"},
        {{"--timeout=soon", "handshake"}, "--timeout expects a number of seconds above 0, not 'soon'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        try {
            parseCommandLine(c.arguments);
            // This records a failure without leaving the test, so the remaining rows are still
            // tried.
            ADD_FAILURE() << "accepted";
        } catch (const ClientUsageError& error) {
            // what() returns a C string, but the other side is a std::string, so the text is
            // compared and not the pointers.
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

// The split is made at the first equals sign, so "--app=A=B" gives the value "A=B". Timeouts are
// given in seconds and may be fractional: 2.5 becomes 2500 ms.
TEST(ClientCommandLine, OptionsTakeTheirValueAfterAnEqualsSignToo) {
    ParsedCommandLine parsed = parseCommandLine({"--socket=/tmp/s", "get-app-state", "--app=A=B", "--window-index=2",
                                                 "--timeout=2.5", "--screenshot-out=shot.png"});
    EXPECT_EQ(parsed.connection.socketPath, "/tmp/s");
    EXPECT_EQ(parsed.connection.timeout, std::chrono::milliseconds(2500));
    ASSERT_TRUE(parsed.invocation);
    EXPECT_EQ(parsed.invocation->params, (json{{"app", "A=B"}, {"windowIndex", 2}}));
    EXPECT_EQ(parsed.invocation->screenshotOut, "shot.png");
}

TEST(ClientCommandLine, HelpVersionAndServeNeedNoProvider) {
    EXPECT_TRUE(parseCommandLine({"help"}).help);
    EXPECT_TRUE(parseCommandLine({"--version"}).version);
    const ParsedCommandLine helpOfCommand = parseCommandLine({"help", "set-value"});
    ASSERT_TRUE(helpOfCommand.invocation);
    EXPECT_TRUE(helpOfCommand.invocation->help) << "help for a command skips its required options";
    EXPECT_EQ(helpOfCommand.invocation->command->name, "set-value");
    EXPECT_EQ(parseCommandLine({"serve", "--scene", "s.json"}).serveArguments,
              (std::vector<std::string>{"--scene", "s.json"}));
    EXPECT_EQ(parseCommandLine({"help", "serve"}).serveArguments, (std::vector<std::string>{"--help"}));

    EXPECT_NE(generalHelp().find("list the running applications\n"), std::string::npos);
    EXPECT_NE(generalHelp().find("type text into an element or the focused element\n"), std::string::npos);
    for (const char* variable : {"CORVANE_COMPUTER_USE_SOCKET", "CORVANE_COMPUTER_USE_TOKEN_FILE",
                                 "CORVANE_COMPUTER_USE_SCENE", "CORVANE_COMPUTER_USE_BACKEND"}) {
        EXPECT_NE(generalHelp().find(std::string("\n  ") + variable + " "), std::string::npos) << variable;
    }
    EXPECT_NE(commandHelp(*findCommand("type-text")).find("(method typeText).\n"), std::string::npos);
    EXPECT_NE(commandHelp(*findCommand("set-value")).find("--value TEXT              the value, as text (required)\n"),
              std::string::npos);
}

// Client and agent each read the token with their own function, and a token trimmed differently on
// the two sides would not match. The samples therefore mix ASCII white space with U+00A0, U+0085,
// U+2028, U+2029 and U+3000, and one keeps a space inside.
TEST(ClientTokenFile, TrimmedByTheAgentsOwnRule) {
    testing::TemporaryDirectory directory;
    for (const std::string contents : {"abc\n", "\u00a0abc\u2028", "\u3000a b\u3000\r\n", "\t\u0085abc\u2029"}) {
        SCOPED_TRACE(contents);
        const std::string path = directory.write("token", contents);
        // If the agent's reader refuses the file, the substitute text takes the token's place and
        // makes the comparison fail with a readable reason.
        EXPECT_EQ(readTokenFile(path), readToken(path).value_or("refused by the agent"));
    }
    // Unlike readToken, which returns nothing for any refusal, readTokenFile throws with a message
    // for each cause. A file holding just white space is reported as empty.
    struct Refusal {
        std::string path;
        std::string message;
    };
    std::vector<Refusal> refusals = {
        {directory.path(), "the token file " + directory.path() + " is a directory"},
        {directory.file("absent"), "the token file " + directory.file("absent") + " does not exist"},
        {directory.write("blank", " \u3000\n"), "the token file " + directory.file("blank") + " is empty"},
    };
    if (geteuid() != 0) {  // root reads any file
        const std::string unreadable = directory.write("unreadable", "abc");
        // Mode 0 takes away the owner's read permission too, so opening the file fails.
        chmod(unreadable.c_str(), 0);
        refusals.push_back({unreadable, "cannot open the token file " + unreadable + ": Permission denied"});
    }
    for (const Refusal& refusal : refusals) {
        try {
            readTokenFile(refusal.path);
            ADD_FAILURE() << refusal.path << " was accepted";
        } catch (const ConnectionError& error) {
            EXPECT_EQ(error.what(), refusal.message);
        }
    }
}

// Quoted pieces that touch are joined into one word, so 'it''s' becomes its, and a backslash keeps
// the following space inside the word.
TEST(ClientCommandLine, ReplLinesSplitLikeAShell) {
    EXPECT_EQ(splitWords(R"(type-text --app "My App" --text 'it''s' --key a\ b)"),
              (std::vector<std::string>{"type-text", "--app", "My App", "--text", "its", "--key", "a b"}));
    // A pair of quotes with nothing between them still makes a word; dropping it would leave
    // --value without its value.
    EXPECT_EQ(splitWords(R"(set-value --value "")"), (std::vector<std::string>{"set-value", "--value", ""}));
    EXPECT_THROW(splitWords("type-text --text \"open"), ClientUsageError);
}

// The line is built from the parts that are present: the path, "via" and the action name, the
// fallback reason, the delivery, and after a colon the verification with its details. A null
// action name or fallback reason leaves no trace in the text.
TEST(ClientOutput, ActionVerdictFitsOneLine) {
    EXPECT_EQ(describeAction({{"path", "accessibility"},
                              {"actionName", "AXPress"},
                              {"fallbackReason", nullptr},
                              {"verification", {{"state", "verified"}, {"property", "value"}}}}),
              "accessibility via AXPress: verified (value)");
    EXPECT_EQ(describeAction({{"path", "pointer"},
                              {"actionName", nullptr},
                              {"fallbackReason", "actionUnsupported"},
                              {"verification",
                               {{"state", "unverified"}, {"reason", "value_mismatch"}, {"actualPreview", "ab"}}}}),
              "pointer (fallback: actionUnsupported): unverified, value_mismatch, actual \"ab\"");
    // With no verification in the answer, the colon and what follows it are left out. The target
    // window's number is not shown.
    EXPECT_EQ(describeAction({{"path", "accessibility"},
                              {"actionName", "AXPress"},
                              {"fallbackReason", nullptr},
                              {"delivery", "background"},
                              {"targetWindowId", 11}}),
              "accessibility via AXPress, background");
    // Whatever shape the answer has, describing it never throws.
    EXPECT_EQ(describeAction(json::array()), "-");
    EXPECT_NO_THROW(describeResult("getAppState", {{"snapshot", 5}, {"screenshotStatus", "x"}}));
}

// Padding may stand just at the end, and the length must be a multiple of four, so "QU=D" and
// "QUJ" are refused. "iVBORw==" has eight characters, which carry six bytes less two for the
// padding, hence four. A null screenshot gives no bytes instead of an error.
TEST(ClientOutput, ScreenshotDataDecodesOnlyWhenValidBase64) {
    EXPECT_EQ(screenshotBytes({{"screenshot", {{"data", "iVBORw=="}}}}), std::string("\x89PNG", 4));
    EXPECT_EQ(screenshotBytes({{"screenshot", {{"data", "QUJD"}}}}), "ABC");
    EXPECT_FALSE(screenshotBytes({{"screenshot", {{"data", "QU=D"}}}}));
    EXPECT_FALSE(screenshotBytes({{"screenshot", {{"data", "QUJ"}}}}));
    EXPECT_FALSE(screenshotBytes({{"screenshot", nullptr}}));
}

}  // namespace
}  // namespace corvane::client
