#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ComputerUseClient/McpFraming.hpp"
#include "ComputerUseClient/McpServer.hpp"
#include "ComputerUseClient/McpTools.hpp"

namespace {

using nlohmann::json;
using namespace corvane::client::mcp;

/// Records the calls that reach the provider and answers with a prepared response (or goes away).
class FakeProvider : public ProviderCalls {
public:
    // The call is recorded before the provider may throw, so an attempt shows up in calls even
    // when it is unavailable.
    json call(const std::string& method, const json& params) override {
        calls.push_back({{"method", method}, {"params", params}});
        if (unavailable) throw ProviderUnavailable("provider_unavailable: gone");
        return response;
    }
    std::vector<json> calls;
    // By default a successful answer with an empty app list; tests replace it to steer the
    // mapping.
    json response = {{"ok", true}, {"result", {{"apps", json::array()}}}};
    bool unavailable = false;
};

const std::string initializeLine =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"test","version":"1"}}})";

class McpServerTest : public ::testing::Test {
protected:
    // Returns a null JSON value when the server gives no answer, so a test for silence should call
    // handleLine directly.
    json send(const std::string& line) {
        auto response = server.handleLine(line);
        return response ? json::parse(*response) : json();
    }
    // Most requests are refused until this has succeeded, so tests of tools and batches call it
    // first.
    void initialize() { ASSERT_TRUE(send(initializeLine).contains("result")); }
    json callTool(const json& params) {
        return send(json({{"jsonrpc", "2.0"}, {"id", 9}, {"method", "tools/call"}, {"params", params}}).dump());
    }

    // Has to be declared before the server: members are built in declaration order, and the server
    // is constructed from it.
    FakeProvider provider;
    McpServer server{provider};
};

TEST_F(McpServerTest, MalformedMessagesGetTheProtocolsErrorObjectAndTheServerGoesOn) {
    initialize();
    struct Case {
        std::string line;
        int code;
        json id;
    };
    // An id is echoed only when it is a string or a whole number; 1.5 and null both come back as
    // null. An empty array is an empty batch and is refused. A second initialize is an invalid
    // request because the session is already open. The last line is well-formed JSON, 100 arrays
    // deep, and is refused for its nesting rather than as a parse error.
    const std::vector<Case> cases = {
        {"{\"jsonrpc\":\"2.0\",\"id\":", rpc::parseError, nullptr},
        {"\xff\xfe", rpc::parseError, nullptr},
        {"42", rpc::invalidRequest, nullptr},
        {"[]", rpc::invalidRequest, nullptr},
        {R"({"jsonrpc":"1.0","id":3,"method":"ping"})", rpc::invalidRequest, 3},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", rpc::invalidRequest, nullptr},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", rpc::invalidRequest, nullptr},
        {R"({"jsonrpc":"2.0","id":"a","method":7})", rpc::invalidRequest, "a"},
        {R"({"jsonrpc":"2.0","id":4})", rpc::invalidRequest, 4},
        {R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":[1]})", rpc::invalidParams, 5},
        {R"({"jsonrpc":"2.0","id":6,"method":"resources/list"})", rpc::methodNotFound, 6},
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"no_such_tool"}})", rpc::invalidParams, 7},
        {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{}})", rpc::invalidParams, 8},
        {R"({"jsonrpc":"2.0","id":9,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
         rpc::invalidRequest, 9},
        {std::string(100, '[') + std::string(100, ']'), rpc::invalidRequest, nullptr},
    };
    for (const auto& c : cases) {
        const json response = send(c.line);
        EXPECT_EQ(response["jsonrpc"], "2.0") << c.line;
        EXPECT_EQ(response["id"], c.id) << c.line;
        EXPECT_EQ(response["error"]["code"], c.code) << c.line << " -> " << response.dump();
        EXPECT_TRUE(response["error"]["message"].is_string()) << c.line;
    }
    // A ping at the end shows that the bad lines did not damage the session, and the empty call
    // list that none of them reached the provider.
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":10,"method":"ping"})")["result"], json::object());
    EXPECT_TRUE(provider.calls.empty());
}

TEST_F(McpServerTest, OnlyInitializeAndPingAreServedBeforeInitialize) {
    // The same tools/list request succeeds once initialize has been answered, so it is the state
    // of the session that refuses it here.
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")["error"]["code"], rpc::invalidRequest);
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_apps"}})")["error"]["code"],
              rpc::invalidRequest);
    EXPECT_TRUE(provider.calls.empty());
    // The id comes back with its original type, here a string.
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"), json::parse(R"({"jsonrpc":"2.0","id":"p","result":{}})"));
    initialize();
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})")["result"]["tools"].size(), toolTable().size());
}

TEST_F(McpServerTest, InitializeAnswersTheClientsVersionWhenSpokenElseTheNewest) {
    // A version the server speaks is returned unchanged, even an older one. An unknown one, such
    // as 2099-01-01, is answered with 2025-11-25 instead of an error, which leaves the decision to
    // the client.
    const std::vector<std::pair<json, std::string>> cases = {
        {"2025-11-25", "2025-11-25"},
        {"2025-06-18", "2025-06-18"},
        {"2024-11-05", "2024-11-05"},
        {"2099-01-01", "2025-11-25"},
    };
    for (const auto& [requested, answered] : cases) {
        // Each version needs a fresh server because a session accepts initialize only once.
        FakeProvider fresh;
        McpServer session(fresh);
        const json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                              {"params", {{"protocolVersion", requested}, {"capabilities", json::object()}}}};
        const json response = json::parse(*session.handleLine(request.dump()));
        EXPECT_EQ(response["result"]["protocolVersion"], answered) << requested;
        EXPECT_EQ(response["result"]["capabilities"]["tools"], json({{"listChanged", false}}));
        EXPECT_EQ(response["result"]["serverInfo"]["name"], "corvane-computer-use");
    }
}

TEST_F(McpServerTest, NotificationsAndResponsesAreNeverAnswered) {
    EXPECT_FALSE(server.handleLine(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    EXPECT_FALSE(server.handleLine(R"({"jsonrpc":"2.0","method":"no/such/notification","params":{"a":1}})"));
    // Without an id even tools/call is a notification, so it is dropped and the click is not
    // performed.
    EXPECT_FALSE(server.handleLine(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"click"}})"));
    // This has an id but no method, which makes it a response. The server ignores it, as it does a
    // line with nothing but white space.
    EXPECT_FALSE(server.handleLine(R"({"jsonrpc":"2.0","id":5,"result":{}})"));
    EXPECT_FALSE(server.handleLine("  \r"));
    EXPECT_TRUE(provider.calls.empty());
}

TEST_F(McpServerTest, ABatchIsAnsweredWithAnArrayOfTheRequestsResponses) {
    initialize();
    const json answers = send(
        R"([{"jsonrpc":"2.0","id":"a","method":"ping"},)"
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}},)"
        R"({"jsonrpc":"2.0","id":"b","method":"nope"},)"
        R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"list_apps","arguments":{}}},)"
        R"(17,)"
        R"({"jsonrpc":"2.0","id":"d","method":"initialize","params":{"protocolVersion":"2025-06-18"}}])");
    ASSERT_TRUE(answers.is_array());
    // Six entries give five answers in the order of the entries: the notification has none, while
    // the bare 17 gets an error in its own place.
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0]["id"], "a");
    EXPECT_EQ(answers[1]["error"]["code"], rpc::methodNotFound);
    EXPECT_EQ(answers[2]["id"], "c");
    EXPECT_TRUE(answers[2]["result"]["content"].is_array());
    EXPECT_EQ(answers[3]["error"]["code"], rpc::invalidRequest);
    // A repeated initialize is refused on its own, without spoiling the other answers of the
    // batch.
    EXPECT_EQ(answers[4]["id"], "d");
    EXPECT_EQ(answers[4]["error"]["code"], rpc::invalidRequest);
    // A batch of notifications alone gets no answer at all, not an empty array.
    EXPECT_FALSE(server.handleLine(R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])"));
}

TEST_F(McpServerTest, ABatchOfMoreThanTheBoundIsRefusedWholeWithNothingRun) {
    initialize();
    auto batch = [](size_t count) {
        json messages = json::array();
        for (size_t i = 0; i < count; ++i) {
            messages.push_back({{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/call"},
                                {"params", {{"name", "list_apps"}, {"arguments", json::object()}}}});
        }
        return messages.dump();
    };
    EXPECT_EQ(send(batch(McpServer::maxBatchMessages)).size(), McpServer::maxBatchMessages);
    EXPECT_EQ(provider.calls.size(), McpServer::maxBatchMessages);
    for (size_t count : {McpServer::maxBatchMessages + 1, size_t{80000}}) {
        const json refused = send(batch(count));
        EXPECT_EQ(refused["id"], nullptr);
        EXPECT_EQ(refused["error"]["code"], rpc::invalidRequest);
        EXPECT_EQ(refused["error"]["message"], "Invalid Request: a batch may hold at most 16 messages; send more "
                                               "batches");
    }
    EXPECT_EQ(provider.calls.size(), McpServer::maxBatchMessages) << "nothing of a refused batch ran";
}

TEST_F(McpServerTest, ToolCallsPassCheckedArgumentsToTheProviderAndMapItsAnswer) {
    initialize();
    provider.response = json::parse(R"({"ok":true,"result":{
        "action":{"path":"accessibility","actionName":"AXPress","fallbackReason":null,"delivery":"background",
                  "targetWindowId":3001,"verification":{"state":"unverified","reason":"suspected_noop","actualPreview":null}},
        "screenshot":{"data":"iVBORw0KGgo=","format":"png","height":2,"scale":2.0,"width":2},
        "screenshotStatus":{"state":"captured","metadata":{"engine":"screenCaptureKit"}},
        "snapshot":{"treeText":"App=x (pid 1)\n\n0 window W\n","elementCount":1}}})");
    const json result = callTool({{"name", "click"},
                                  {"arguments", {{"app", "Preferences"}, {"elementIndex", 4.0}, {"windowId", nullptr},
                                                 {"mouseButton", "right"}, {"restoreWindow", false}}}});
    ASSERT_EQ(provider.calls.size(), 1u);
    EXPECT_EQ(provider.calls[0]["method"], "click");
    EXPECT_EQ(provider.calls[0]["params"],
              json({{"app", "Preferences"}, {"elementIndex", 4}, {"mouseButton", "right"}, {"restoreWindow", false},
                    {"noScreenshot", true}}));
    EXPECT_TRUE(provider.calls[0]["params"]["elementIndex"].is_number_integer());
    const json& content = result["result"]["content"];
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0]["type"], "text");
    const std::string text = content[0]["text"];
    EXPECT_EQ(text.rfind("click: accessibility via AXPress, background: unverified, suspected_noop\nApp=x (pid 1)", 0), 0u)
        << text;
    EXPECT_NE(text.find("screenshot scale: 2.0 pixels per window point"), std::string::npos) << text;
    EXPECT_EQ(content[1], json({{"type", "image"}, {"data", "iVBORw0KGgo="}, {"mimeType", "image/png"}}));
    EXPECT_EQ(result["result"]["structuredContent"]["verification"]["reason"], "suspected_noop");
    EXPECT_FALSE(result["result"].contains("isError"));
}

TEST_F(McpServerTest, BadArgumentsProviderErrorsAndALostProviderAreToolErrors) {
    initialize();
    struct Case {
        json params;
        std::string text;
        bool reachesProvider;
    };
    // Faults are collected into one message, so a caller can correct them together; a missing
    // argument is named after the faults of those given. Enumerated values are case-sensitive, so
    // "UP" is refused. The windowId 4294967296 is one more than the largest unsigned 32-bit value.
    // An empty text is refused for app but accepted as the value of set_value, so the last row
    // reaches the provider.
    const std::vector<Case> cases = {
        {{{"name", "scroll"}, {"arguments", {{"app", "A"}, {"direction", "UP"}, {"pages", 0}, {"x", "1"}}}},
         "invalid arguments for scroll: direction must be one of up, down, left, right; pages must be more than 0; "
         "x must be a number",
         false},
        {{{"name", "click"}, {"arguments", {{"app", ""}, {"clickCount", 4}, {"windowId", 4294967296.0}}}},
         "invalid arguments for click: app must not be empty; clickCount must be at most 3; windowId must be at most "
         "4294967295",
         false},
        {{{"name", "set_value"}, {"arguments", {{"app", "A"}, {"elementIndex", 1.5}, {"noScreenshot", "yes"}}}},
         "invalid arguments for set_value: elementIndex must be a whole number; noScreenshot must be true or false; "
         "missing required argument value",
         false},
        {{{"name", "list_apps"}, {"arguments", {{"app", "A"}}}},
         "invalid arguments for list_apps: unknown argument 'app' (list_apps takes no arguments)", false},
        {{{"name", "list_windows"}, {"arguments", "Scribe"}}, "the arguments of list_windows must be an object", false},
        {{{"name", "set_value"}, {"arguments", {{"app", "A"}, {"elementIndex", 2}, {"value", ""}}}},
         "element_not_found: no element 2", true},
    };
    // The provider's error becomes text in the form "code: message", as the last row expects. The
    // other rows must be refused before this answer could matter.
    provider.response = json::parse(R"({"ok":false,"error":{"code":"element_not_found","message":"no element 2"}})");
    for (const auto& c : cases) {
        // The counts below are per case, so calls from an earlier row must not carry over.
        provider.calls.clear();
        const json result = callTool(c.params)["result"];
        EXPECT_EQ(result["isError"], true) << c.params.dump();
        EXPECT_EQ(result["content"], json::array({{{"type", "text"}, {"text", c.text}}})) << c.params.dump();
        EXPECT_EQ(provider.calls.size(), c.reachesProvider ? 1u : 0u) << c.params.dump();
    }
    // A lost provider is reported as a tool error with the exception's own text, so the client
    // still gets an answer to its request. Leaving out the arguments is fine for a tool that takes
    // none.
    provider.unavailable = true;
    const json lost = callTool({{"name", "list_apps"}})["result"];
    EXPECT_EQ(lost["isError"], true);
    EXPECT_EQ(lost["content"][0]["text"], "provider_unavailable: gone");
}

TEST_F(McpServerTest, ActionsAnswerWithoutAScreenshotUnlessAskedAndObservationsWithOne) {
    initialize();
    const struct {
        json arguments;
        const char* tool;
        json noScreenshot;  ///< null: not sent
    } cases[] = {
        {{{"app", "A"}, {"x", 1}, {"y", 2}}, "click", true},
        {{{"app", "A"}, {"key", "tab"}, {"noScreenshot", false}}, "press_key", false},
        {{{"app", "A"}}, "get_app_state", nullptr},
    };
    for (const auto& c : cases) {
        provider.calls.clear();
        callTool({{"name", c.tool}, {"arguments", c.arguments}});
        ASSERT_EQ(provider.calls.size(), 1u) << c.tool;
        EXPECT_EQ(provider.calls[0]["params"].value("noScreenshot", json()), c.noScreenshot) << c.tool;
    }
}

TEST_F(McpServerTest, ProviderErrorsSpeakInTheToolsTermsWithTheirCodes) {
    initialize();
    const struct {
        const char* tool;
        json arguments;
        const char* code;
        const char* message;
        const char* text;
    } cases[] = {
        {"get_app_state", {{"app", "A"}, {"rootElementIndex", 3}}, "element_not_found",
         "--element-index needs a get-app-state snapshot of this app/window first",
         "element_not_found: rootElementIndex needs a get_app_state snapshot of this app/window first"},
        {"type_text", {{"app", "A"}, {"text", "x"}, {"elementIndex", 2}}, "value_not_settable",
         "element 2 text is not settable; click it, then run type-text without --element-index",
         "value_not_settable: element 2 text is not settable; click it, then run type_text without elementIndex"},
        {"click", {{"app", "A"}, {"x", 1}, {"y", 2}}, "background_unavailable",
         "cannot identify the background click target; run get-app-state again or retry with --restore-window",
         "background_unavailable: cannot identify the background click target; run get_app_state again or retry "
         "with restoreWindow true"},
        {"drag", {{"app", "A"}, {"fromElementIndex", 1}, {"toElementIndex", 2}}, "element_not_found",
         "--from-element-index and --to-element-index are stale; see perform-secondary-action, set-value, "
         "paste-text and list-windows",
         "element_not_found: fromElementIndex and toElementIndex are stale; see perform_secondary_action, set_value, "
         "paste_text and list_windows"},
        {"press_key", {{"app", "A"}, {"key", "tab"}}, "window_not_focused",
         "--restore-window was requested but the target is still not focused; not--restore-window-like",
         "window_not_focused: restoreWindow true was requested but the target is still not focused; "
         "not--restore-window-like"},
    };
    for (const auto& c : cases) {
        provider.response = {{"ok", false}, {"error", {{"code", c.code}, {"message", c.message}}}};
        const json result = callTool({{"name", c.tool}, {"arguments", c.arguments}})["result"];
        EXPECT_EQ(result["isError"], true) << c.tool;
        EXPECT_EQ(result["content"][0]["text"], c.text) << c.tool;
    }
}

TEST_F(McpServerTest, TheToolListStaysSmallAndSaysTheVerdictsOnceInTheInstructions) {
    const json initialized = send(initializeLine);
    const std::string instructions = initialized["result"]["instructions"];
    const json listed = send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    const std::string line = listed.dump();
    EXPECT_LT(line.size(), 12000u);
    for (const char* verdict : {"suspected_noop", "value_mismatch", "window_changed", "readback_unsupported"}) {
        EXPECT_NE(instructions.find(verdict), std::string::npos) << verdict;
        EXPECT_EQ(line.find(verdict), std::string::npos) << verdict << " is repeated in tools/list";
    }
    for (const json& tool : listed["result"]["tools"]) {
        const bool acts = !tool.contains("annotations") || !tool["annotations"].value("readOnlyHint", false);
        EXPECT_EQ(tool.contains("outputSchema"), acts) << tool["name"];
        if (acts) {
            EXPECT_EQ(tool["outputSchema"]["properties"]["delivery"]["enum"], json({"foreground", "background"}));
        }
    }
}

TEST_F(McpServerTest, ObservationsKeepTheTreeTextOutOfTheStructuredContent) {
    initialize();
    provider.response = json::parse(R"({"ok":true,"result":{"screenshot":null,
        "screenshotStatus":{"reason":"no_screenshot_flag","state":"skipped"},
        "snapshot":{"treeText":"App=x (pid 1)\n\n0 window W\n","elementCount":1,"window":{"id":7}}}})");
    const json result = callTool({{"name", "get_app_state"}, {"arguments", {{"app", "x"}, {"noScreenshot", true}}}})["result"];
    // The exact array also shows that a null screenshot adds no image item; its status is appended
    // to the tree text as a line instead.
    EXPECT_EQ(result["content"], json::array({{{"type", "text"}, {"text", "App=x (pid 1)\n\n0 window W\nscreenshot: skipped\n"}}}));
    // Only treeText is removed from the snapshot, as the text item already carries it. The other
    // fields keep their structure.
    EXPECT_EQ(result["structuredContent"]["snapshot"], json({{"elementCount", 1}, {"window", {{"id", 7}}}}));
}

TEST(McpLineSplitter, SplitsAcrossChunksAndDropsOverlongLinesWithoutHoldingThem) {
    // The limit of 8 is inclusive: "12345678" passes, while "123456789 and more" does not.
    LineSplitter splitter(8);
    // Chunk borders fall inside lines on purpose. The first line is completed by the second chunk,
    // and the overlong one starts in the second and ends with the first line feed of the fourth.
    for (const char* chunk : {"{\"a\"", ":1}\r\n12345678\n1234", "56789 and more", "\n\nlast"}) splitter.feed(chunk);
    // The text "last" has no line feed after it, so it is finish that makes it available as a
    // line.
    splitter.finish();
    std::vector<std::pair<std::string, bool>> lines;
    while (auto line = splitter.next()) lines.emplace_back(line->text, line->tooLong);
    // An overlong line keeps its place in the order but loses its text. The flag tells it apart
    // from the empty line that follows, and a carriage return before the line feed is not part of
    // the text.
    const std::vector<std::pair<std::string, bool>> expected = {
        {"{\"a\":1}", false}, {"12345678", false}, {"", true}, {"", false}, {"last", false}};
    EXPECT_EQ(lines, expected);
}

TEST(McpFraming, MessagesAreWrittenAsTheLibraryWritesThemAndBrokenTextIsReplaced) {
    const nlohmann::json message = {{"jsonrpc", "2.0"},
                                    {"id", 3},
                                    {"result", {{"text", std::string(5000, 'x') + "\n\"/\u00e9\t"}, {"n", 1.5}}}};
    EXPECT_EQ(encodeMessage(message), message.dump());
    const nlohmann::json broken = {{"text", "ok \xff"}};
    EXPECT_EQ(encodeMessage(broken), "{\"text\":\"ok \xef\xbf\xbd\"}");
}

TEST(McpFraming, NestingIsCountedOutsideStringsOnly) {
    // The object and two arrays make a depth of 3, which is within the limit. The brackets in the
    // string do not count, and the escaped quote must not end the string early, or those after it
    // would.
    EXPECT_FALSE(nestsDeeperThan(R"({"a":[[1]],"b":"[[[[[[[[\"[[["})", 3));
    EXPECT_TRUE(nestsDeeperThan(R"({"a":[[[1]]]})", 3));
    // Siblings do not add up: each closing bracket lowers the depth again, so the maximum stays at
    // 2.
    EXPECT_FALSE(nestsDeeperThan(R"([[]],[[]],[[]])", 2));
}

}  // namespace
