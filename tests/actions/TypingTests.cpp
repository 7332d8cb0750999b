#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/ProviderConstants.hpp"
#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "ComputerUseMacOS/protocol/Request.hpp"

namespace corvane {
namespace {

using json = nlohmann::json;

// Verifications are compared as whole objects, so the null actualPreview has to be present in the
// answer and not merely absent.
const json syntheticInput = {{"state", "unverified"}, {"reason", "synthetic_input"}, {"actualPreview", nullptr}};
const json focusedTextVerified = {{"state", "verified"}, {"property", "focusedText"}};
const json selectionVerified = {{"state", "verified"}, {"property", "selection"}};

/// The provider on tests/actions/scenes/typing.json (Notes, pid 601, with one field of each kind), called as
/// the transport calls it, with the desktop at hand to read its clock, events and pasteboard.
class TypingTest : public ::testing::Test {
protected:
    // Gives every test the default scene with the plain field focused; tests that need another
    // focus or an edited scene load again.
    void SetUp() override { load(); }

    /// Loads the scene after `change` edited it; `focus` names Notes' focused element.
    void load(const std::string& focus = "plain", const std::function<void(json&)>& change = {}) {
        std::ifstream file(std::string(CORVANE_TEST_DATA_DIR) + "/actions/scenes/typing.json");
        std::stringstream text;
        text << file.rdbuf();
        json scene = json::parse(text.str());
        // An empty name removes the key altogether, which makes a scene without any focused
        // element.
        if (focus.empty()) scene["applications"][0].erase("focusedElement");
        else scene["applications"][0]["focusedElement"] = focus;
        // The edit comes after the focus is set, so it can override that as well.
        if (change) change(scene);
        // The old provider was built on the old desktop's platform, so it goes first, before the
        // next line destroys that desktop.
        provider.reset();
        desktop = SimulatedDesktop::fromSceneText(scene.dump(), "typing.json");
        provider = std::make_unique<Provider>(desktop->platform());
    }

    /// The method's result, or the error it threw as {"code", "message"}.
    json call(const std::string& method, json params) {
        if (!params.contains("app")) params["app"] = "Notes";
        params["noScreenshot"] = true;
        // Going through the text form puts the parameters under the decoder's rules too, instead
        // of handing the JSON straight to the provider.
        const std::optional<Request> request =
            Request::decode(json{{"id", 1}, {"method", method}, {"params", params}}.dump());
        if (!request) return json{{"undecodable", true}};
        // Only ProviderError becomes an answer; any other exception escapes and fails the test.
        try {
            return provider->handle(method, request->params);
        } catch (const ProviderError& error) {
            return json{{"code", error.code()}, {"message", error.message()}};
        }
    }
    json action(const std::string& method, const json& params) {
        json result = call(method, params);
        // The failed check does not stop the test: the lookup below then yields null, and the
        // caller's own comparisons fail as well, with this message showing the real answer.
        EXPECT_TRUE(result.contains("action")) << method << " " << params.dump() << ": " << result.dump();
        return result["action"];
    }

    /// The value Notes' element with that title shows, read through the tree text.
    std::string line(const std::string& label) {
        // Fetches a new snapshot on each call, so it shows the current state. The first line
        // containing the label wins, so the label must not occur in an earlier line.
        std::istringstream lines(call("getAppState", json::object())["snapshot"]["treeText"].get<std::string>());
        for (std::string text; std::getline(lines, text);)
            if (text.find(label) != std::string::npos) return text;
        ADD_FAILURE() << "no line with " << label;
        return {};
    }
    int indexOf(const std::string& label) {
        const std::string text = line(label);
        // Tree lines are indented with tabs and begin with the element's index; stoi stops at the
        // first non-digit, so two tabs followed by "12 ..." give 12. A label that was not found
        // leaves an empty line, and substr then throws.
        return std::stoi(text.substr(text.find_first_not_of('\t')));
    }
    size_t keyEventsDelivered() {
        size_t count = 0;
        // Downs and ups count separately, so one typed character adds two.
        for (const auto& delivered : desktop->deliveredEvents())
            if (delivered.event.type == CGEventType::keyDown || delivered.event.type == CGEventType::keyUp) ++count;
        return count;
    }
    // The contents as nested arrays: items, then their types, then a pair of type and data. Two
    // snapshots are equal only if no item, type or byte of data was lost or reordered.
    json pasteboard() {
        json items = json::array();
        for (const PasteboardItem& item : desktop->platform().pasteboard.items()) {
            json types = json::array();
            for (const auto& [type, data] : item.dataByType) types.push_back({type, data});
            items.push_back(types);
        }
        return items;
    }
    double now() { return desktop->clock().now(); }

    // Declared before the provider so that it is destroyed after it, the same order that load
    // keeps.
    std::unique_ptr<SimulatedDesktop> desktop;
    std::unique_ptr<Provider> provider;
};

TEST_F(TypingTest, FocusedPlainFieldTakesTheTextThroughAccessibilityWithTheCaretAfterIt) {
    EXPECT_EQ(desktop->attribute("plain", "AXSelectedTextRange"), AXValue(AXRange{5, 0}))
        << "a field the scene focuses shows its caret at the end";
    EXPECT_EQ(action("typeText", {{"text", " wörld"}}),
              (json{{"path", "accessibility"}, {"actionName", "AXReplaceSelection"}, {"fallbackReason", nullptr},
                    {"verification", focusedTextVerified}, {"delivery", "background"}, {"targetWindowId", 21}}));
    // " wörld" is six UTF-16 units, ö being one, so the caret moves from 5 to 11.
    EXPECT_EQ(desktop->attribute("plain", "AXSelectedTextRange"), AXValue(AXRange{11, 0}));
    action("typeText", {{"text", "!"}});
    // The "!" was sent by a separate call, so it ends up last only if the first call left the
    // caret after its own text.
    EXPECT_NE(line("Plain").find("Hello wörld!"), std::string::npos) << line("Plain");
    EXPECT_EQ(keyEventsDelivered(), 0u);
}

TEST_F(TypingTest, ASelectionIsReplaced) {
    load("selected");
    EXPECT_EQ(action("typeText", {{"text", "there"}})["verification"], focusedTextVerified);
    EXPECT_NE(line("Selected").find("Hello there"), std::string::npos) << line("Selected");
}

TEST_F(TypingTest, APositionInsideACharacterNeverSplitsIt) {
    // In "a 😀b" the emoji takes units 2 and 3 and the b unit 4. With the 1 added below, the first
    // case is a caret at 3, inside the emoji, and the text goes in before it. The second selects
    // units 3 and 4, half the emoji and the b, and both go completely. The third selects only unit
    // 2, and the whole emoji is replaced.
    const struct {
        int location;
        int length;
        const char* shown;
    } cases[] = {{2, 0, "a x\U0001F600b"}, {2, 2, "a x"}, {1, 1, "a xb"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        load("plain", [&](json& scene) {
            json& plain = scene["applications"][0]["windows"][0]["children"][0];
            plain["value"] = "a \U0001F600b";
            plain["selectedTextRange"] = {c.location + 1, c.length};
        });
        EXPECT_EQ(action("typeText", {{"text", "x"}})["verification"], focusedTextVerified);
        // Matching the end of the line rules out leftovers, such as half a character after the
        // inserted text.
        EXPECT_TRUE(line("Plain").ends_with(std::string("Value: ") + c.shown)) << line("Plain");
    }
}

TEST_F(TypingTest, WebContentIsTypedAsKeysAndVerifiedByReadingItBack) {
    load("web");
    // Taken after the load, because each load brings a new desktop with its own clock.
    const double start = now();
    const json done = action("typeText", {{"text", "h\u00e9llo \U0001F44B\U0001F3FD"}});
    EXPECT_EQ(done["path"], "synthetic");
    EXPECT_EQ(done["actionName"], "typeText");
    EXPECT_EQ(done["verification"], focusedTextVerified);
    // The wait ends as soon as the field shows the expected text, so it must stay below the two
    // second cap.
    EXPECT_LT(now() - start, 2.0);
    // "héllo " is six characters and the waving hand with its skin tone is one, although it has
    // two code points: 7 x 2 = 14.
    EXPECT_EQ(keyEventsDelivered(), 14u) << "one down and up per character";
    EXPECT_NE(line("Web").find("h\u00e9llo \U0001F44B\U0001F3FD"), std::string::npos);
}

TEST_F(TypingTest, KeyTypingVerdictsFollowTheField) {
    // The minimum time shows which rule ended the wait: 0 where no prediction is made, 0.5 for a
    // field that settles on the wrong text, 2.0 for one that never settles. The text with a NUL is
    // given its length of 8, since a plain C string would end after "nul".
    const struct {
        const char* field;
        std::string text;
        json verification;
        double atLeastSeconds;
    } cases[] = {
        {"password", "hunter2", syntheticInput, 0},  // secure: never predicted
        {"search", "weather", syntheticInput, 2.0},  // still changing when the 2 s cap comes
        {"shout", "quiet", {{"state", "unverified"}, {"reason", "text_mismatch"}, {"actualPreview", nullptr}}, 0.5},
        {"web", "a\tb", syntheticInput, 0},         // control characters are not predicted
        {"web", std::string("nul\0byte", 8), syntheticInput, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field + (" " + c.text));
        load(c.field);
        const double start = now();
        const json done = action("typeText", {{"text", c.text}});
        EXPECT_EQ(done["path"], "synthetic");
        EXPECT_EQ(done["verification"], c.verification);
        EXPECT_GE(now() - start, c.atLeastSeconds);
        // Leaves half a second above the cap for the typing itself.
        EXPECT_LE(now() - start, 2.5);
        if (c.field == std::string("shout")) {
            // The field turned "quiet" into capitals, so the keys did arrive and the mismatch
            // comes from the field, not from a lost delivery.
            EXPECT_NE(line("Shout").find("QUIET"), std::string::npos);
        }
    }
}

TEST_F(TypingTest, TypingByIndexUsesAccessibilityOnly) {
    // Only the keys listed in expected are compared, so a success names its verification and a
    // refusal its code.
    const struct {
        const char* label;
        json expected;
    } cases[] = {
        {"Plain", {{"verification", {{"state", "verified"}, {"property", "elementText"}}}}},
        {"Rewriter",
         {{"verification",
           {{"state", "unverified"}, {"reason", "accessibility_action_unasserted"}, {"actualPreview", nullptr}}}}},
        {"Static label", {{"code", "value_not_settable"}}},
        {"Web", {{"code", "value_not_settable"}}},
        {"Keeps", {{"code", "accessibility_error"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Focus sits on a different element, so text can reach the target only through its index.
        load("go");
        // Read after the load, since the index has to come from a snapshot of the provider that
        // will receive it.
        const int index = indexOf(c.label);
        json answer = call("typeText", {{"text", "abc"}, {"elementIndex", index}});
        // A success is wrapped in "action" while an error is flat; unwrapping lets one loop check
        // both.
        if (answer.contains("action")) answer = answer["action"];
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it) EXPECT_EQ(answer[it.key()], it.value());
        const std::string element = "element " + std::to_string(index);
        if (std::string(c.label) == "Static label") {
            EXPECT_EQ(answer["message"], element + " text is not settable; click it, then run type-text without "
                                                   "--element-index");
        } else if (std::string(c.label) == "Web") {
            EXPECT_EQ(answer["message"], element + " is web content, which ignores accessibility text insertion; "
                                                   "click it, then run type-text without --element-index");
        } else if (std::string(c.label) == "Keeps") {
            EXPECT_EQ(answer["message"], "text insertion into " + element +
                                             " did not confirm; run get-app-state to check the field before "
                                             "retrying");
        }
    }
    // A refusal must not fall back to keys, which would go to the focused element instead of the
    // one that was named.
    EXPECT_EQ(keyEventsDelivered(), 0u);
}

TEST_F(TypingTest, SelectAllChordsWriteTheRangeOtherChordsAreKeys) {
    const struct {
        const char* key;
        bool selectsAll;
    } cases[] = {{"Cmd-A", true}, {"cmd + a", true}, {"cmd+shift+a", true}, {"ctrl+a", false}, {"ctrl+shift+a", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        load("accented");
        const json done = action("hotkey", {{"key", c.key}});
        if (c.selectsAll) {
            EXPECT_EQ(done["path"], "accessibility");
            EXPECT_EQ(done["actionName"], "AXSelectAll");
            EXPECT_EQ(done["verification"], selectionVerified);
            EXPECT_EQ(keyEventsDelivered(), 0u);
            // 'héllo' is five UTF-16 units: the whole of it is replaced.
            action("typeText", {{"text", "X"}});
            EXPECT_NE(line("Accented").find("X"), std::string::npos);
            EXPECT_EQ(line("Accented").find("llo"), std::string::npos) << line("Accented");
        } else {
            EXPECT_EQ(done["path"], "synthetic");
            EXPECT_EQ(done["actionName"], "hotkey");
            EXPECT_EQ(done["verification"], syntheticInput);
            EXPECT_GT(keyEventsDelivered(), 0u);
        }
    }
    load("go");  // a focused element without text: the chord goes out as keys
    EXPECT_EQ(action("hotkey", {{"key", "cmd+a"}})["actionName"], "hotkey");
    EXPECT_EQ(keyEventsDelivered(), 4u);
    load("keeps");  // takes the range write but keeps its caret: the selection cannot be confirmed
    const json kept = action("hotkey", {{"key", "cmd+a"}});
    EXPECT_EQ(kept["actionName"], "AXSelectAll");
    EXPECT_EQ(kept["verification"]["state"], "unverified");
    EXPECT_EQ(kept["verification"]["reason"], "provider_unavailable");
    EXPECT_EQ(keyEventsDelivered(), 0u);
}

TEST_F(TypingTest, BadKeysAndTextsAreRefusedBeforeAnythingIsSent) {
    const struct {
        const char* method;
        json params;
        const char* message;
    } cases[] = {
        {"pressKey", {{"key", "cmd+"}}, "unsupported key 'cmd+'"},
        {"pressKey", {{"key", ""}}, "missing key"},
        {"hotkey", {{"key", 5}}, "missing key"},
        {"hotkey", {{"key", "cmd+F5"}}, "unsupported key 'cmd+F5'"},
        {"pressKey", {{"key", "cmd +a"}}, "unsupported key 'cmd +a'"},
        {"hotkey", {{"key", "cmd+shift +g"}}, "unsupported key 'cmd+shift +g'"},
        {"hotkey", {{"key", "cmd+a+b"}}, "unsupported key 'cmd+a+b'"},
        {"hotkey", {{"key", "cmd+cmd+a"}}, "unsupported key 'cmd+cmd+a'"},
        {"pressKey", {{"key", "cmd+cmd+cmd+v"}}, "unsupported key 'cmd+cmd+cmd+v'"},
        {"pressKey", json::object(), "missing key"},
        {"typeText", {{"text", ""}}, "missing text"},
        {"typeText", {{"text", json::array({"a"})}}, "missing text"},
        {"pasteText", {{"text", nullptr}}, "missing text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        EXPECT_EQ(call(c.method, c.params), (json{{"code", "invalid_argument"}, {"message", c.message}}));
    }
    EXPECT_EQ(keyEventsDelivered(), 0u);
    EXPECT_EQ(pasteboard().size(), 2u);
}

TEST_F(TypingTest, ForegroundKeysNeedTheTargetWindowFocused) {
    load("web", [](json& scene) {
        scene["applications"][0]["active"] = false;
        scene["applications"][0]["refusesActivation"] = true;
        scene["applications"][1]["active"] = true;
    });
    const json before = pasteboard();
    const json refused = {{"code", "window_not_focused"},
                          {"message", "keyboard input requires the target Notes window to be focused; "
                                      "--restore-window was requested but the target is still not focused; bring "
                                      "it forward manually or check Accessibility permissions"}};
    EXPECT_EQ(call("pressKey", {{"key", "return"}, {"restoreWindow", true}}), refused);
    EXPECT_EQ(call("typeText", {{"text", "secret"}, {"restoreWindow", true}}), refused);
    EXPECT_EQ(call("pasteText", {{"text", "secret"}, {"restoreWindow", true}}), refused);
    EXPECT_EQ(keyEventsDelivered(), 0u);
    EXPECT_EQ(pasteboard(), before);

    // The string "true" is neither a request for the foreground nor one for the background.
    EXPECT_EQ(call("pressKey", {{"key", "return"}, {"restoreWindow", "true"}}),
              (json{{"code", "invalid_argument"}, {"message", "restoreWindow must be true or false"}}));
    EXPECT_EQ(keyEventsDelivered(), 0u);
}

TEST_F(TypingTest, ForegroundKeysArePostedWhenTheWindowIsInFront) {
    load("web");
    const json done = action("typeText", {{"text", "front"}, {"restoreWindow", true}});
    EXPECT_EQ(done["delivery"], "foreground");
    EXPECT_EQ(done["verification"], focusedTextVerified);
    // Foreground events are posted with pid 0, not to Notes' pid 601, so they go wherever the
    // focus is; that is why the window must be in front first.
    for (const auto& delivered : desktop->deliveredEvents()) EXPECT_EQ(delivered.postedToPid, 0);
}

TEST_F(TypingTest, PasteGoesThroughThePasteboardAndPutsEveryItemBack) {
    load("web");
    const json before = pasteboard();
    const json done = action("pasteText", {{"text", "pasted"}});
    EXPECT_EQ(done["path"], "clipboard");
    EXPECT_EQ(done["actionName"], "paste");
    EXPECT_EQ(done["verification"], focusedTextVerified);
    // The paste has to arrive before the old contents are put back, otherwise the field would
    // receive those instead.
    EXPECT_NE(line("Web").find("pasted"), std::string::npos);
    EXPECT_EQ(pasteboard(), before) << "the image, its file URL and the second item";

    load("");  // no focused element: nothing can judge the paste
    EXPECT_EQ(action("pasteText", {{"text", "pasted"}})["verification"],
              (json{{"state", "unverified"}, {"reason", "clipboard_paste"}, {"actualPreview", nullptr}}));
    EXPECT_EQ(pasteboard(), before);

    load("plain");  // a settable field takes it directly
    // The change count is stricter than comparing contents: a write followed by a restore would
    // leave equal contents but a higher count.
    const int64_t count = desktop->platform().pasteboard.changeCount();
    EXPECT_EQ(action("pasteText", {{"text", "pasted"}})["actionName"], "AXReplaceSelection");
    EXPECT_EQ(desktop->platform().pasteboard.changeCount(), count);
}

TEST_F(TypingTest, AnotherApplicationsPasteboardWriteDuringThePasteWins) {
    load("web", [](json& scene) {
        // Once a key event arrives, the simulated desktop waits 0.1 s and then writes to the
        // pasteboard as another application would, between the paste chord and the restore.
        scene["timeline"] = {{{"after", {{"input", "key"}}},
                              {"delay", 0.1},
                              {"do", {{{"pasteboard", {{{"public.utf8-plain-text", "theirs"}}}}}}}}};
    });
    action("pasteText", {{"text", "pasted"}});
    // Neither the pasted text nor the earlier items may remain: restoring them would destroy what
    // the other application had just copied.
    EXPECT_EQ(pasteboard(), json::parse(R"([[["public.utf8-plain-text", "theirs"]]])"));
}

TEST_F(TypingTest, AFailedDeliveryStillRestoresThePasteboard) {
    // Without this entry point background delivery fails, and it does so after the paste has begun
    // to use the pasteboard.
    load("web", [](json& scene) { scene["privateEntryPoints"] = {{"missing", {"SLPSPostEventRecordTo"}}}; });
    const json before = pasteboard();
    EXPECT_EQ(call("pasteText", {{"text", "pasted"}})["code"], "background_unavailable");
    // The restore must therefore also run on the error path, or the user would be left with
    // "pasted" in place of their own items.
    EXPECT_EQ(pasteboard(), before);

    load("web", [](json& scene) { scene.erase("pasteboard"); });
    EXPECT_EQ(action("pasteText", {{"text", "pasted"}})["path"], "clipboard");
    // With nothing to put back, restoring means clearing, so the pasted text must not stay behind.
    EXPECT_EQ(pasteboard(), json::array()) << "an empty pasteboard stays empty";
}

TEST_F(TypingTest, APasteboardThatRefusesThePreviousItemsBackIsNamedInTheVerdict) {
    load("web", [](json& scene) { scene["pasteboard"]["refusesWrites"] = true; });
    const json done = action("pasteText", {{"text", "pasted"}});
    EXPECT_EQ(done["path"], "clipboard");
    EXPECT_EQ(done["verification"].value("pasteboardRestored", true), false) << done.dump();
}

TEST_F(TypingTest, TextsTypedAsKeysAreBoundedAndTheLongestIsTypedWhole) {
    load("web");  // web content takes no insertion: the text goes as key events
    const json tooLong = {{"code", "invalid_argument"},
                          {"message", "text is too long to type as key events (at most 10000 UTF-16 units); paste "
                                      "it with paste-text, or type it into a field with --element-index"}};
    const std::string euro = "\xE2\x82\xAC";         // three bytes, one unit
    const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes, two units
    std::string euros, emojis;
    for (int i = 0; i < maxKeyTypedTextLength; ++i) euros += euro;
    for (int i = 0; i < maxKeyTypedTextLength / 2; ++i) emojis += emoji;
    const std::string empty = line("Web");
    for (const std::string& text : {std::string(maxKeyTypedTextLength + 1, 'x'), euros + "x", emojis + "x",
                                    std::string(4 << 20, 'x')}) {
        EXPECT_EQ(call("typeText", {{"text", text}}), tooLong) << text.size() << " bytes";
    }
    EXPECT_EQ(keyEventsDelivered(), 0u);
    EXPECT_EQ(line("Web"), empty);

    for (const std::string& text : {std::string(maxKeyTypedTextLength, 'x'), euros, emojis}) {
        load("web");
        EXPECT_EQ(action("typeText", {{"text", text}})["verification"], focusedTextVerified) << text.size();
    }
    // Where the text goes in through accessibility no key is made, and no bound of keys applies.
    load();
    EXPECT_EQ(action("typeText", {{"text", std::string(4 << 20, 'x')}})["verification"], focusedTextVerified);
    EXPECT_EQ(keyEventsDelivered(), 0u);
}

TEST_F(TypingTest, HugeAndOddTextsGetAnAnswer) {
    const std::string megabyte(1 << 20, 'x');
    EXPECT_EQ(action("typeText", {{"text", megabyte}})["verification"], focusedTextVerified);

    load("web");
    std::string stacked = "e";
    for (int i = 1; i < maxKeyTypedTextLength; ++i) stacked += "\u0301";
    const json done = action("typeText", {{"text", stacked}});
    EXPECT_EQ(done["verification"], focusedTextVerified);
    EXPECT_EQ(keyEventsDelivered(), 2u) << "one character, however many marks";

    // A lone surrogate is not text: the line is refused before any method sees it.
    const auto lone = Request::decode(R"({"id": 1, "method": "typeText", "params": {"app": "Notes", "text": "\ud800"}})");
    ASSERT_TRUE(lone);
    EXPECT_TRUE(lone->refusal);
    EXPECT_TRUE(lone->params.empty());
}

}  // namespace
}  // namespace corvane
