#include <gtest/gtest.h>

#include "ComputerUseClient/ClientCommand.hpp"
#include "ComputerUseClient/ClientOutput.hpp"

namespace corvane::client {
namespace {

using json = nlohmann::json;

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
        EXPECT_EQ(invocation.params, c.params);
    }
}

TEST(ClientCommandLine, GlobalOptionsStandAnywhereAndScreenshotOutStaysLocal) {
    ParsedCommandLine parsed = parseCommandLine(
        {"get-app-state", "--socket", "/tmp/s", "--app", "Notes", "--screenshot-out", "shot.png", "--json"});
    EXPECT_EQ(parsed.connection.socketPath, "/tmp/s");
    EXPECT_TRUE(parsed.connection.rawJson);
    ASSERT_TRUE(parsed.invocation);
    EXPECT_EQ(parsed.invocation->screenshotOut, "shot.png");
    EXPECT_EQ(parsed.invocation->params, (json{{"app", "Notes"}}));
}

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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        try {
            parseCommandLine(c.arguments);
            ADD_FAILURE() << "accepted";
        } catch (const ClientUsageError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST(ClientCommandLine, ReplLinesSplitLikeAShell) {
    EXPECT_EQ(splitWords(R"(type-text --app "My App" --text 'it''s' --key a\ b)"),
              (std::vector<std::string>{"type-text", "--app", "My App", "--text", "its", "--key", "a b"}));
    EXPECT_EQ(splitWords(R"(set-value --value "")"), (std::vector<std::string>{"set-value", "--value", ""}));
    EXPECT_THROW(splitWords("type-text --text \"open"), ClientUsageError);
}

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

TEST(ClientOutput, ScreenshotDataDecodesOnlyWhenValidBase64) {
    EXPECT_EQ(screenshotBytes({{"screenshot", {{"data", "iVBORw=="}}}}), std::string("\x89PNG", 4));
    EXPECT_EQ(screenshotBytes({{"screenshot", {{"data", "QUJD"}}}}), "ABC");
    EXPECT_FALSE(screenshotBytes({{"screenshot", {{"data", "QU=D"}}}}));
    EXPECT_FALSE(screenshotBytes({{"screenshot", {{"data", "QUJ"}}}}));
    EXPECT_FALSE(screenshotBytes({{"screenshot", nullptr}}));
}

}  // namespace
}  // namespace corvane::client
