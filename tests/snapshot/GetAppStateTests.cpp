#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/observation/Observation.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "ComputerUseMacOS/transport/SocketListener.hpp"
#include "ComputerUseMacOSCore/observation/SnapshotRenderHeuristics.hpp"
#include "support/AgentClient.hpp"
#include "support/RequestParams.hpp"

namespace corvane {
namespace {

// A scene that cannot be opened gives an empty text, which json::parse in `load` rejects with an
// exception, so a mistyped scene name fails the test at once.
std::string sceneText(const std::string& name) {
    std::ifstream file(std::string(CORVANE_TEST_DATA_DIR) + "/snapshot/scenes/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

Params params(const nlohmann::json& object) { return requestParams(object); }

/// A provider on a scene of tests/snapshot/scenes, optionally with top-level keys replaced.
class GetAppStateTest : public ::testing::Test {
protected:
    // May be called again within a test: it starts from the scene file each time, so overrides of
    // an earlier call are gone, and it replaces desktop and provider together.
    void load(const std::string& scene, const nlohmann::json& overrides = nlohmann::json::object()) {
        nlohmann::json text = nlohmann::json::parse(sceneText(scene));
        // An override replaces the whole value of its key and is not merged into it:
        // {"permissions": {"screenRecording": "denied"}} drops whatever else the scene lists under
        // permissions.
        for (auto it = overrides.begin(); it != overrides.end(); ++it) text[it.key()] = it.value();
        desktop = SimulatedDesktop::fromSceneText(text.dump(), scene);
        provider = std::make_unique<Provider>(desktop->platform());
    }
    void SetUp() override {
        // The environment belongs to the process, not to the test. Clearing the variable here
        // gives each test the default engine, even if the shell or an earlier test left it set.
        unsetenv("VANTOR_COMPUTER_USE_SCK_SCREENSHOTS");
        load("notes.json");
    }

    // An error leaves this as a thrown ProviderError, not as JSON. `failure` depends on that;
    // anywhere else the uncaught exception fails the test.
    nlohmann::json call(const nlohmann::json& request) { return provider->handle("getAppState", params(request)); }

    /// The error of a request that must fail.
    ProviderError failure(const nlohmann::json& request) {
        // Only ProviderError is caught, so another type of exception passes through and fails the
        // test under its own message.
        try {
            call(request);
        } catch (const ProviderError& error) {
            return error;
        }
        // ADD_FAILURE records the failure but does not leave the function, so an error object must
        // still be returned for the caller's checks to run on.
        ADD_FAILURE() << "no error for " << request.dump();
        return ProviderError::coded("", "");
    }

    /// The index of the tree-text line that contains `text`.
    static int indexOf(const nlohmann::json& result, const std::string& text) {
        std::istringstream lines(result["snapshot"]["treeText"].get<std::string>());
        for (std::string line; std::getline(lines, line);) {
            // The first match wins. The closing sentence on focus repeats the focused element's
            // line, but it comes after the tree and is not reached. A text that also occurs in the
            // header would match there, and stoi would throw because no number leads that line.
            if (line.find(text) == std::string::npos) continue;
            // Depth is written as leading tabs and the index follows them. In "\t1 text field,
            // value: hi" the number starts at position 1, and stoi stops at the space and returns
            // 1.
            const size_t start = line.find_first_not_of('\t');
            return std::stoi(line.substr(start));
        }
        ADD_FAILURE() << "no line with " << text;
        return -1;
    }

    // Declared before the provider so that it is destroyed after it: the provider works on this
    // desktop's platform.
    std::unique_ptr<SimulatedDesktop> desktop;
    std::unique_ptr<Provider> provider;
};

TEST_F(GetAppStateTest, WholeWindowWithScreenshot) {
    // The lower-case query must find the application named Notes, since names match without regard
    // to case.
    const nlohmann::json result = call({{"app", "notes"}});
    const nlohmann::json& snapshot = result["snapshot"];
    EXPECT_EQ(snapshot["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(snapshot["id"].get<std::string>().find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(snapshot["app"], (nlohmann::json{{"name", "Notes"}, {"bundleId", "com.example.Notes"}, {"pid", 100}}));
    // Comparing the whole object also catches a key that was added or lost, which checks of single
    // fields would miss.
    EXPECT_EQ(snapshot["window"],
              (nlohmann::json{{"id", 4711}, {"title", "Draft"}, {"x", 11}, {"y", 20}, {"width", 400}, {"height", 300},
                              {"isMinimized", false}, {"isOffscreen", false}, {"screenIndex", 0},
                              {"platform", {{"layer", 0}}}}));
    EXPECT_EQ(snapshot["coordinateSpace"], "window");
    EXPECT_EQ(snapshot["truncation"],
              (nlohmann::json{{"truncated", false}, {"maxNodes", 1200}, {"maxDepth", 64}, {"maxDepthReached", false}}));
    // A whole-window result leaves the key out altogether; it appears only when a subtree was
    // asked for.
    EXPECT_FALSE(snapshot.contains("rootElementIndex"));
    const std::string text = snapshot["treeText"];
    EXPECT_TRUE(text.starts_with("App=com.example.Notes (pid 100)\nWindow: \"Draft\", App: Notes.\n\n")) << text;
    EXPECT_NE(text.find("\n\nThe focused UI element is "), std::string::npos) << text;
    // The focused element is named by the same number that its tree line shows, so a client can
    // use either one as an element index.
    EXPECT_EQ(snapshot["focusedElementId"], indexOf(result, "text field"));
    EXPECT_EQ(snapshot["elementCount"], observation::cachedSnapshot(provider->snapshotCache(), params({{"app", "notes"}}))->elements.size());

    const nlohmann::json& screenshot = result["screenshot"];
    // Fatal, because the checks below read keys of this object and cannot do so on null. The
    // status is printed since it says why the capture failed.
    ASSERT_TRUE(screenshot.is_object()) << result["screenshotStatus"].dump();
    EXPECT_EQ(screenshot["format"], "png");
    EXPECT_TRUE(screenshot["data"].get<std::string>().starts_with("iVBORw0KGgo"));
    // Scale means image pixels per window point. The window is 400 points wide, so an image 800
    // pixels wide has to report 2.
    EXPECT_DOUBLE_EQ(screenshot["scale"].get<double>(), screenshot["width"].get<double>() / 400);
    // With the variable cleared in SetUp, the window list is the engine that takes the picture.
    EXPECT_EQ(result["screenshotStatus"],
              (nlohmann::json{{"state", "captured"}, {"metadata", {{"engine", "cgWindowList"}, {"windowId", 4711}}}}));
}

TEST_F(GetAppStateTest, NoScreenshotFlagSkipsCapture) {
    const nlohmann::json result = call({{"app", "Notes"}, {"noScreenshot", true}});
    EXPECT_TRUE(result["screenshot"].is_null());
    // The reason separates an image left out on request from a failed capture, which has a null
    // screenshot as well but carries a code and a message.
    EXPECT_EQ(result["screenshotStatus"], (nlohmann::json{{"state", "skipped"}, {"reason", "no_screenshot_flag"}}));
}

TEST_F(GetAppStateTest, ScreenshotFailuresNeverFailTheObservation) {
    load("notes.json", {{"capture", {{"windowList", "noImage"}}}});
    // A throw would fail the test here. The capture error has to arrive inside screenshotStatus,
    // next to a normal result.
    nlohmann::json result = call({{"app", "Notes"}});
    EXPECT_TRUE(result["screenshot"].is_null());
    EXPECT_EQ(result["screenshotStatus"]["message"],
              "window screenshot capture returned no image; retry with --no-screenshot if accessibility state is "
              "sufficient.");
    // No engine delivered an image, so none is named, but the window that was tried still is.
    EXPECT_EQ(result["screenshotStatus"]["metadata"], (nlohmann::json{{"engine", "unknown"}, {"windowId", 4711}}));

    load("notes.json", {{"permissions", {{"screenRecording", "denied"}}}});
    result = call({{"app", "Notes"}});
    EXPECT_EQ(result["screenshotStatus"]["code"], "screenshot_failed");
    EXPECT_EQ(result["screenshotStatus"]["message"],
              "Screen Recording permission is required for Corvane Computer Use; grant permission or pass "
              "--no-screenshot to inspect accessibility state only.");
}

TEST_F(GetAppStateTest, StreamEngineWhenEnabledAndTheWindowListWhenItFails) {
    // SetUp has already built the provider, so this also shows that the variable is read after
    // construction.
    setenv("VANTOR_COMPUTER_USE_SCK_SCREENSHOTS", "1", 1);
    nlohmann::json result = call({{"app", "Notes"}});
    EXPECT_EQ(result["screenshotStatus"]["metadata"]["engine"], "screenCaptureKit");
    EXPECT_EQ(result["screenshot"]["width"], 800);  // 400 points at the screen's backing scale of 2

    // The variable is still set, so the stream engine is tried first and the window list steps in
    // when it fails.
    load("notes.json", {{"capture", {{"screenCaptureKit", "fails"}}}});
    result = call({{"app", "Notes"}});
    EXPECT_EQ(result["screenshotStatus"]["metadata"]["engine"], "cgWindowList");
    // Other tests in this process may not clear the variable themselves, so it must not outlive
    // this one.
    unsetenv("VANTOR_COMPUTER_USE_SCK_SCREENSHOTS");
}

TEST_F(GetAppStateTest, RepeatedObservationsKeepIndexesAndTheCacheHoldsNoImage) {
    const nlohmann::json first = call({{"app", "Notes"}});
    // The new button goes in front of the existing children. If indexes were plain positions in
    // the tree, the elements after it would shift.
    desktop->apply(R"([{"add": {"id": "new", "role": "AXButton", "title": "New", "frame": [120, 60, 60, 24]},
                        "to": "draft", "index": 0}])");
    const nlohmann::json second = call({{"app", "Notes"}});
    EXPECT_NE(first["snapshot"]["id"], second["snapshot"]["id"]);
    for (const char* line : {"Save", "text field", "First", "Second"}) {
        EXPECT_EQ(indexOf(first, line), indexOf(second, line)) << line;
    }
    // The new element gets a number past those already given out, although it comes first among
    // its siblings. An index a client holds from the first result therefore still means the same
    // element.
    EXPECT_GT(indexOf(second, "New"), indexOf(first, "Second"));

    // Over an empty map the loop below would pass without having checked anything.
    ASSERT_FALSE(provider->snapshotCache().snapshots().empty());
    for (const auto& [key, snapshot] : provider->snapshotCache().snapshots()) {
        // Both calls above asked for a screenshot, so the image and its details must have been
        // stripped on the way into the cache.
        EXPECT_FALSE(snapshot->screenshot) << key;
        EXPECT_EQ(snapshot->screenshotStatus, ScreenshotStatus::skipped()) << key;
        EXPECT_FALSE(snapshot->screenshotEngine) << key;
        EXPECT_EQ(snapshot->screenshotScale, (CGSize{1, 1})) << key;
    }
}

TEST_F(GetAppStateTest, SubtreeObservationMergesIntoTheCachedSnapshot) {
    // Has to come first: it fills the cache and supplies the indexes used below.
    const nlohmann::json whole = call({{"app", "Notes"}, {"noScreenshot", true}});
    const int sidebar = indexOf(whole, "Sidebar");
    const int save = indexOf(whole, "Save");

    const nlohmann::json subtree = call({{"app", "Notes"}, {"rootElementIndex", sidebar}, {"noScreenshot", true}});
    const nlohmann::json& snapshot = subtree["snapshot"];
    EXPECT_EQ(snapshot["rootElementIndex"], sidebar);
    // The count covers the requested subtree only, while the cached snapshot goes on holding the
    // whole window.
    EXPECT_EQ(snapshot["elementCount"], 3);  // the group and its two buttons
    std::istringstream lines(snapshot["treeText"].get<std::string>());
    std::string line;
    // The header runs App, Window, then the subtree line, so three reads leave that third line in
    // `line`.
    for (int i = 0; i < 3; ++i) std::getline(lines, line);
    EXPECT_EQ(line, "Showing element " + std::to_string(sidebar) + " and its descendants.");
    EXPECT_EQ(indexOf(subtree, "First"), indexOf(whole, "First"));
    // The text field has the focus and lies outside the sidebar, so the text must not name it.
    EXPECT_TRUE(snapshot["treeText"].get<std::string>().ends_with("No UI element inside this one is focused."));

    // The rest of the window stays addressable through the merged snapshot.
    const auto cached = observation::cachedSnapshot(provider->snapshotCache(), params({{"app", "Notes"}}));
    ASSERT_TRUE(cached);
    EXPECT_EQ(observation::element(*cached, save).element, desktop->element("save"));
    // The merge has to keep the map of elements and the list of their order in step: an index left
    // over or listed twice in one of them makes the sizes differ.
    EXPECT_EQ(cached->elements.size(), observation::cachedSnapshot(provider->snapshotCache(), params({{"app", "Notes"}}))->elementOrder.size());

    // A second subtree observation of the same root replaces what the first one walked.
    desktop->apply(R"([{"remove": "second"}])");
    call({{"app", "Notes"}, {"rootElementIndex", sidebar}, {"noScreenshot", true}});
    const auto again = observation::cachedSnapshot(provider->snapshotCache(), params({{"app", "Notes"}}));
    // Merging replaces the old subtree instead of adding to it. The removed button's index is
    // gone, while Save, outside the sidebar, keeps its own.
    EXPECT_FALSE(again->elements.count(indexOf(whole, "Second")));
    EXPECT_TRUE(again->elements.count(save));
}

TEST_F(GetAppStateTest, SubtreeErrors) {
    // Nothing has been observed yet, so there is no snapshot in which any index could be looked
    // up.
    EXPECT_EQ(failure({{"app", "Notes"}, {"rootElementIndex", 1}}).message(),
              "--element-index needs a get-app-state snapshot of this app/window first");

    const nlohmann::json whole = call({{"app", "Notes"}, {"noScreenshot", true}});
    // Now a snapshot exists but lacks this index, which gives a different error from having no
    // snapshot at all.
    const ProviderError unknown = failure({{"app", "Notes"}, {"rootElementIndex", 999}});
    EXPECT_EQ(unknown.code(), "element_not_found");
    EXPECT_EQ(unknown.message(),
              "element 999 is not in the current cached snapshot for Notes; run get-app-state again and use a fresh "
              "element index");

    // Another application's snapshot does not count.
    call({{"app", "My App"}, {"noScreenshot", true}});
    // Window 4711 belongs to Notes and is cached from the first call. Naming My App with that
    // number must still end like an empty cache, or index 0 would point into the wrong
    // application.
    EXPECT_EQ(failure({{"app", "My App"}, {"windowId", 4711}, {"rootElementIndex", 0}}).message(),
              "--element-index needs a get-app-state snapshot of this app/window first");

    const int sidebar = indexOf(whole, "Sidebar");
    desktop->apply(R"([{"remove": "list"}])");
    // The index is still in the cached snapshot but its element has left the window, hence a third
    // message, distinct from that of an unknown index.
    const ProviderError gone = failure({{"app", "Notes"}, {"rootElementIndex", sidebar}});
    EXPECT_EQ(gone.code(), "element_not_found");
    EXPECT_EQ(gone.message(),
              "element " + std::to_string(sidebar) +
                  " is no longer in this window; run get-app-state again and use a fresh element index");

    // Snapshots expire after 120 s.
    call({{"app", "Notes"}, {"noScreenshot", true}});
    // One second past the limit, counted from the observation just above. The clock is virtual, so
    // the test does not wait.
    desktop->clock().advance(121);
    EXPECT_EQ(failure({{"app", "Notes"}, {"rootElementIndex", 0}}).message(),
              "--element-index needs a get-app-state snapshot of this app/window first");
}

TEST_F(GetAppStateTest, ApplicationWithoutBundleIdentifierAndNegativeHalfCoordinates) {
    const nlohmann::json result = call({{"app", "my app"}, {"noScreenshot", true}});
    // Without a bundle identifier the header falls back to the name, with its space written as an
    // underscore; the Window line keeps the name as it is.
    EXPECT_TRUE(result["snapshot"]["treeText"].get<std::string>().starts_with(
        "App=My_App (pid 200)\nWindow: \"Main\", App: My App.\n"));
    EXPECT_EQ(result["snapshot"]["window"]["x"], -11);
    EXPECT_TRUE(result["snapshot"]["app"]["bundleId"].is_null());
}

TEST_F(GetAppStateTest, RequestedWindowThatNoAccessibilityWindowMatches) {
    load("unmatched.json");
    // With no selector the provider is free to choose, and it picks window 600.
    EXPECT_EQ(call({{"app", "Drawer"}, {"noScreenshot", true}})["snapshot"]["window"]["id"], 600);
    // A window asked for by number is not swapped for 600. The request fails, so a client never
    // acts on a window it did not name.
    const ProviderError error = failure({{"app", "Drawer"}, {"windowId", 601}});
    EXPECT_EQ(error.code(), "window_not_found");
    EXPECT_EQ(error.message(),
              "could not match accessibility window to requested window; run get-app-state again or retry without a "
              "window selector");
    // An index past the last window is reported differently from a window that exists but has no
    // accessibility match.
    EXPECT_EQ(failure({{"app", "Drawer"}, {"windowIndex", 2}}).message(), "app 'Drawer' has no on-screen window");
}

TEST_F(GetAppStateTest, AccessibilityPermission) {
    load("notes.json", {{"permissions", {{"accessibility", "denied"}}}});
    const ProviderError denied = failure({{"app", "Notes"}});
    EXPECT_EQ(denied.code(), "permission_denied");
    EXPECT_EQ(denied.message(),
              "Accessibility permission is required for Corvane Computer Use. Open Settings → Computer Use in the "
              "Corvane dashboard, allow Corvane Computer Use, then retry.");
    // A refused observation must leave no entry that a later request could take for a real one.
    EXPECT_TRUE(provider->snapshotCache().entries().empty());

    // The permission shows up only at the fourth probe, so the provider has to keep asking instead
    // of failing on the first refusal.
    load("notes.json", {{"permissions", {{"accessibility", {{"grantedAfterProbes", 4}}}}}});
    const double before = desktop->clock().now();
    EXPECT_EQ(call({{"app", "Notes"}, {"noScreenshot", true}})["snapshot"]["app"]["name"], "Notes");
    EXPECT_GE(desktop->clock().now() - before, 0.3);  // three waits of 100 ms on the virtual clock
}

TEST_F(GetAppStateTest, ApplicationThatDoesNotAnswerFailsAfterTheMessagingTimeout) {
    const double before = desktop->clock().now();
    const ProviderError error = failure({{"app", "Stuck"}, {"noScreenshot", true}});
    EXPECT_EQ(error.code(), "action_timeout");
    EXPECT_EQ(error.message(),
              "'Stuck' is not answering accessibility requests (no reply within 3.0 s); it may be busy or hung. Wait "
              "until it responds, then retry.");
    // One timeout takes 3.0 s and two would take 6.0 s, so the bound of 4.0 s leaves room for
    // exactly one.
    EXPECT_LT(desktop->clock().now() - before, 4.0);  // one unanswered call, not one per attribute
}

TEST_F(GetAppStateTest, AnsweredOverTheSocket) {
    testing::TemporaryDirectory directory;
    const std::string path = directory.file("agent.sock");
    // The listener receives only the platform, so the fixture's own provider takes no part in this
    // test.
    SocketListener listener(path, std::string("token"), desktop->platform(), [] {}, [] {}, [] {});
    listener.start();
    // Retries until the socket accepts a connection, because the listener may not have bound it by
    // the time start returns.
    testing::AgentClient client = testing::AgentClient::connectWhenReady(path);
    ASSERT_TRUE(client.isConnected());
    const nlohmann::json request = {
        {"id", 3},
        {"method", "getAppState"},
        {"token", "token"},
        {"params", {{"app", "Notes"}, {"noScreenshot", true}}}};
    // Messages are separated by newlines, so the request needs one at its end, just as readLine
    // cuts the replies at theirs.
    ASSERT_TRUE(client.send(request.dump() + "\n"));
    const auto line = client.readLine();
    ASSERT_TRUE(line);
    const nlohmann::json response = nlohmann::json::parse(*line);
    EXPECT_EQ(response["id"], 3);
    EXPECT_EQ(response["result"]["snapshot"]["window"]["id"], 4711) << *line;
    EXPECT_EQ(response["result"]["screenshotStatus"]["state"], "skipped");

    // Sent on the same connection, which must stay usable after the first reply. Leaving out
    // params altogether is answered as a missing app, with an error object in place of a result.
    ASSERT_TRUE(client.send(nlohmann::json{{"id", 4}, {"method", "getAppState"}, {"token", "token"}}.dump() + "\n"));
    const nlohmann::json missing = nlohmann::json::parse(client.readLine().value_or("{}"));
    EXPECT_EQ(missing["error"]["code"], "invalid_argument") << missing.dump();
    EXPECT_EQ(missing["error"]["message"], "missing app");
}

TEST_F(GetAppStateTest, ValuesAreCutInAWindowsTreeTextAndWholeInASubtree) {
    const std::string marker(SnapshotRenderHeuristics::valueCutMarker);
    const std::string e = "e\xCC\x81";  // one character of two code points
    auto withValue = [&](const std::string& value) {
        nlohmann::json scene = nlohmann::json::parse(sceneText("notes.json"));
        scene["applications"][0]["windows"][0]["children"][1]["value"] = value;
        desktop = SimulatedDesktop::fromSceneText(scene.dump(), "notes.json");
        provider = std::make_unique<Provider>(desktop->platform());
        return call({{"app", "Notes"}, {"noScreenshot", true}});
    };
    std::string accents;
    for (int i = 0; i < 4000; ++i) accents += e;
    for (const std::string& whole : {std::string(4000, 'x'), accents}) {
        const std::string tree = withValue(whole)["snapshot"]["treeText"];
        EXPECT_NE(tree.find(whole + "\n"), std::string::npos);
        EXPECT_EQ(tree.find(marker), std::string::npos);
    }

    const std::string tenMegabytes = std::string(10 << 20, 'x');
    const nlohmann::json window = withValue(tenMegabytes);
    const std::string tree = window["snapshot"]["treeText"];
    EXPECT_LT(tree.size(), 3 * SnapshotRenderHeuristics::maxValueCharacters + 2 * marker.size() + 1000);
    EXPECT_NE(tree.find(std::string(4000, 'x') + marker + "\n"), std::string::npos) << "in the element's line";
    EXPECT_NE(tree.find(std::string(4000, 'x') + marker + "."), std::string::npos) << "and the focused one";
    EXPECT_EQ(tree.find(std::string(4001, 'x')), std::string::npos);

    const nlohmann::json element =
        call({{"app", "Notes"}, {"noScreenshot", true}, {"rootElementIndex", indexOf(window, "text field")}});
    const std::string subtree = element["snapshot"]["treeText"];
    EXPECT_NE(subtree.find(tenMegabytes), std::string::npos);
    EXPECT_EQ(subtree.find(marker), std::string::npos);

    std::string cutAccents = accents + e;
    EXPECT_NE(withValue(cutAccents)["snapshot"]["treeText"].get<std::string>().find(accents + marker),
              std::string::npos);
}

}  // namespace
}  // namespace corvane
