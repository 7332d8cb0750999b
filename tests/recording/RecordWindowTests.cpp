#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ComputerUseClient/ClientOutput.hpp"
#include "ComputerUseClient/ClientRecord.hpp"
#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/platform/simulated/SceneError.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "support/FileText.hpp"
#include "support/PngDecoding.hpp"
#include "support/RequestParams.hpp"
#include "support/TemporaryDirectory.hpp"

namespace corvane {
namespace {

using testing::TemporaryDirectory;

using testing::readText;

std::string defaultSceneText() { return readText(std::string(CORVANE_SOURCE_DIR) + "/scenes/default.json"); }

/// A provider on a desktop, as the transport drives it.
struct Served {
    std::unique_ptr<SimulatedDesktop> desktop;
    std::unique_ptr<Provider> provider;

    static Served text(const std::string& scene, const std::string& name = "scene.json") {
        Served served;
        served.desktop = SimulatedDesktop::fromSceneText(scene, name);
        served.provider = std::make_unique<Provider>(served.desktop->platform());
        return served;
    }
    static Served file(const std::string& path) {
        Served served;
        served.desktop = SimulatedDesktop::fromSceneFile(path);
        served.provider = std::make_unique<Provider>(served.desktop->platform());
        return served;
    }
    nlohmann::json call(const std::string& method, const nlohmann::json& params) {
        return provider->handle(method, requestParams(params));
    }
    /// The code of a request that must fail.
    std::string failure(const std::string& method, const nlohmann::json& params) {
        try {
            call(method, params);
        } catch (const ProviderError& error) {
            return error.code();
        }
        ADD_FAILURE() << method << " did not fail";
        return "";
    }
};

std::vector<uint8_t> screenshotPng(const nlohmann::json& state) {
    const std::optional<std::string> bytes = client::screenshotBytes(state);
    return bytes ? std::vector<uint8_t>(bytes->begin(), bytes->end()) : std::vector<uint8_t>{};
}

/// Records a window of `original` into `directory` and returns the recording's result.
nlohmann::json recordInto(Served& original, const TemporaryDirectory& directory, const nlohmann::json& target) {
    const nlohmann::json result = original.call("recordWindow", target);
    EXPECT_EQ(client::writeRecording(result, directory.file("recorded.json")), std::nullopt);
    return result;
}

struct RoundTrip {
    const char* name;
    nlohmann::json target;
};

class RecordWindowRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Each window of the default desktop exercises another part of the format: a text area with the focus and a
// selection, a web area with links, a table with rows and a disclosure, a second window of one application.
TEST_P(RecordWindowRoundTrip, ReplayRendersTheRecordedTreeAndPixels) {
    Served original = Served::text(defaultSceneText());
    const nlohmann::json target = GetParam().target;
    const nlohmann::json observed = original.call("getAppState", target);
    TemporaryDirectory directory;
    const nlohmann::json recording = recordInto(original, directory, target);
    EXPECT_EQ(recording["treeText"], observed["snapshot"]["treeText"]);
    EXPECT_TRUE(recording["notes"].empty()) << recording["notes"].dump();

    // The replayed desktop holds the one recorded window, found by its number.
    Served replay = Served::file(directory.file("recorded.json"));
    const nlohmann::json replayed =
        replay.call("getAppState", {{"app", target["app"]}, {"windowId", recording["windowId"]}});
    EXPECT_EQ(replayed["snapshot"]["treeText"], recording["treeText"]);
    EXPECT_EQ(readText(directory.file("recorded.tree.txt")), recording["treeText"].get<std::string>());
    EXPECT_EQ(replayed["snapshot"]["window"], observed["snapshot"]["window"]);

    const std::optional<Bitmap> recordedPixels = testing::readPngFile(directory.file("recorded.png"));
    const std::optional<Bitmap> replayedPixels = testing::decodePng(screenshotPng(replayed));
    ASSERT_TRUE(recordedPixels && replayedPixels);
    EXPECT_EQ(replayedPixels->width, recordedPixels->width);
    EXPECT_EQ(replayedPixels->height, recordedPixels->height);
    EXPECT_TRUE(replayedPixels->rgba == recordedPixels->rgba);
}

INSTANTIATE_TEST_SUITE_P(
    DefaultDesktop, RecordWindowRoundTrip,
    ::testing::Values(RoundTrip{"notes", {{"app", "Scribe"}}}, RoundTrip{"browser", {{"app", "Chrome"}}},
                      RoundTrip{"table", {{"app", "Files"}}},
                      RoundTrip{"secondWindow", {{"app", "Preferences"}, {"windowIndex", 1}}}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

TEST(RecordWindow, ReplayAnswersActionsAsTheOriginalAndDrawsOnlyWhatChanged) {
    Served original = Served::text(defaultSceneText());
    TemporaryDirectory directory;
    recordInto(original, directory, {{"app", "Preferences"}});
    Served replay = Served::file(directory.file("recorded.json"));

    // The same requests against both: the check box, the slider and the pop-up button of the General window.
    for (Served* served : {&original, &replay}) served->call("getAppState", {{"app", "Preferences"}});
    const nlohmann::json requests[] = {
        {{"method", "click"}, {"params", {{"app", "Preferences"}, {"elementIndex", 1}}}},
        {{"method", "setValue"}, {"params", {{"app", "Preferences"}, {"elementIndex", 2}, {"value", "70"}}}},
        {{"method", "setValue"}, {"params", {{"app", "Preferences"}, {"elementIndex", 1}, {"value", "text"}}}},
    };
    for (const nlohmann::json& request : requests) {
        SCOPED_TRACE(request.dump());
        std::string verdicts[2];
        std::string trees[2];
        Served* both[] = {&original, &replay};
        for (int i = 0; i < 2; ++i) {
            try {
                nlohmann::json answer = both[i]->call(request["method"], request["params"]);
                for (const char* observed : {"snapshot", "screenshot", "screenshotStatus"}) answer.erase(observed);
                verdicts[i] = answer.dump();
            } catch (const ProviderError& error) {
                verdicts[i] = error.code() + ": " + error.message();
            }
            trees[i] = both[i]->call("getAppState", {{"app", "Preferences"}, {"noScreenshot", true}})["snapshot"]["treeText"];
        }
        EXPECT_EQ(verdicts[1], verdicts[0]);
        EXPECT_EQ(trees[1], trees[0]);
    }

    // The recorded pixels stay where nothing changed; the changed controls are drawn over them.
    const std::optional<Bitmap> recorded = testing::readPngFile(directory.file("recorded.png"));
    const std::optional<Bitmap> now =
        testing::decodePng(screenshotPng(replay.call("getAppState", {{"app", "Preferences"}})));
    ASSERT_TRUE(recorded && now);
    ASSERT_EQ(now->rgba.size(), recorded->rgba.size());
    const nlohmann::json scene = nlohmann::json::parse(readText(directory.file("recorded.json")));
    const nlohmann::json& window = scene["applications"][0]["windows"][0];
    auto rect = [](const nlohmann::json& frame) {
        return CGRect{{frame[0].get<double>(), frame[1].get<double>()}, {frame[2].get<double>(), frame[3].get<double>()}};
    };
    const CGRect bounds = rect(window["frame"]);
    const CGRect checkBox = rect(window["children"][0]["frame"]), slider = rect(window["children"][1]["frame"]);
    ASSERT_EQ(window["children"][1]["attributes"]["AXRole"], "AXSlider");
    const double scale = recorded->width / bounds.width();
    size_t changedInside = 0;
    bool changedOutside = false;
    for (int y = 0; y < recorded->height; ++y) {
        for (int x = 0; x < recorded->width; ++x) {
            const size_t at = (static_cast<size_t>(y) * recorded->width + x) * 4;
            if (std::equal(now->rgba.begin() + at, now->rgba.begin() + at + 4, recorded->rgba.begin() + at)) continue;
            const CGPoint point{bounds.minX() + (x + 0.5) / scale, bounds.minY() + (y + 0.5) / scale};
            if (checkBox.contains(point) || slider.contains(point)) ++changedInside;
            else changedOutside = true;
        }
    }
    EXPECT_GT(changedInside, 0u);
    EXPECT_FALSE(changedOutside);
}

TEST(RecordWindow, SecretFieldsAreWrittenWithoutTheirText) {
    nlohmann::json scene = nlohmann::json::parse(R"({
      "applications": [{"pid": 700, "name": "Login", "bundleId": "org.example.login", "active": true,
        "windows": [{"id": "win", "title": "Sign in", "windowNumber": 70, "frame": [100, 100, 400, 200], "children": [
          {"id": "user", "role": "AXTextField", "title": "User", "value": "ada", "frame": [120, 140, 200, 24]},
          {"id": "pass", "role": "AXTextField", "subrole": "AXSecureTextField", "title": "Password",
           "value": "hunter2", "frame": [120, 180, 200, 24]},
          {"id": "code", "role": "AXTextField", "title": "One-time code", "value": "918273",
           "frame": [120, 220, 200, 24]}]}]}]})");
    Served original = Served::text(scene.dump());
    TemporaryDirectory directory;
    const nlohmann::json recording = recordInto(original, directory, {{"app", "Login"}});
    const std::string written = readText(directory.file("recorded.json"));
    EXPECT_EQ(written.find("hunter2"), std::string::npos);
    EXPECT_EQ(written.find("918273"), std::string::npos);
    EXPECT_NE(written.find("ada"), std::string::npos);
    Served replay = Served::file(directory.file("recorded.json"));
    EXPECT_EQ(replay.call("getAppState", {{"app", "Login"}, {"noScreenshot", true}})["snapshot"]["treeText"],
              recording["treeText"]);
    // A password manager is not observed, so it is not recorded either.
    Served desktop = Served::text(defaultSceneText());
    EXPECT_EQ(desktop.failure("recordWindow", {{"app", "com.bitwarden.desktop"}}), "app_blocked");
}

/// A window of `count` static texts (one per line), with `text` as the first one's value.
nlohmann::json textWindow(size_t count, const std::string& text) {
    nlohmann::json children = nlohmann::json::array();
    for (size_t i = 0; i < count; ++i) {
        children.push_back({{"id", i == 0 ? "first" : "line" + std::to_string(i)}, {"role", "AXStaticText"},
                            {"value", i == 0 ? text : "Line " + std::to_string(i)},
                            {"frame", {110, 130 + 20 * static_cast<double>(i % 20), 300, 20}}});
    }
    return {{"applications",
             {{{"pid", 710},
               {"name", "Lines"},
               {"active", true},
               {"windows",
                {{{"id", "win"}, {"title", "Lines"}, {"windowNumber", 71}, {"frame", {100, 100, 500, 500}},
                  {"children", {{{"role", "AXScrollArea"}, {"frame", {100, 120, 500, 480}}, {"children", children}}}}}}}}}}};
}

// Texts a toolkit hands over as they are: an object replacement character, characters outside the Basic
// Multilingual Plane, a lone combining mark, and a text of 20,000 elements' window.
TEST(RecordWindow, LargeWindowsAndUnusualTextsReplayAsRecorded) {
    const std::string texts[] = {"a\xEF\xBF\xBC" "b", "\xF0\x9F\x98\x80 emoji", "\xCC\x81" "alone", "tab\there"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        Served original = Served::text(textWindow(3, text).dump());
        TemporaryDirectory directory;
        const nlohmann::json recording = recordInto(original, directory, {{"app", "Lines"}});
        Served replay = Served::file(directory.file("recorded.json"));
        EXPECT_EQ(replay.call("getAppState", {{"app", "Lines"}, {"noScreenshot", true}})["snapshot"]["treeText"],
                  recording["treeText"]);
    }
    {
        // Bytes that are no UTF-8, as an application may hand over: the scene holds U+FFFD in their place, and so
        // do the recorded tree text and the replay's.
        Served original = Served::text(textWindow(3, "placeholder").dump());
        original.desktop->setAttribute("first", "AXValue", AXValue(std::string("bad \xFF\xC3 end")));
        TemporaryDirectory directory;
        const nlohmann::json recording = recordInto(original, directory, {{"app", "Lines"}});
        const std::string replacement = "bad \xEF\xBF\xBD\xEF\xBF\xBD end";
        EXPECT_NE(recording["treeText"].get<std::string>().find(replacement), std::string::npos);
        Served replay = Served::file(directory.file("recorded.json"));
        EXPECT_EQ(replay.call("getAppState", {{"app", "Lines"}, {"noScreenshot", true}})["snapshot"]["treeText"],
                  recording["treeText"]);
    }
    Served large = Served::text(textWindow(20000, "first").dump());
    TemporaryDirectory directory;
    const nlohmann::json recording = recordInto(large, directory, {{"app", "Lines"}, {"noScreenshot", true}});
    EXPECT_EQ(recording["elementCount"], 20002);
    EXPECT_TRUE(recording["image"].is_null());
    Served replay = Served::file(directory.file("recorded.json"));
    EXPECT_EQ(replay.call("getAppState", {{"app", "Lines"}, {"noScreenshot", true}})["snapshot"]["treeText"],
              recording["treeText"]);
}

/// A window whose one slow element makes every observation advance the desktop's clock by a second, and a
/// timeline that changes the window at the given times.
nlohmann::json changingWindow(const nlohmann::json& timeline) {
    return {{"applications",
             {{{"pid", 720},
               {"name", "Ticker"},
               {"active", true},
               {"windows",
                {{{"id", "win"}, {"title", "Ticker"}, {"windowNumber", 72}, {"frame", {100, 100, 300, 200}},
                  {"children",
                   {{{"id", "slow"}, {"role", "AXStaticText"}, {"value", "tick"}, {"frame", {110, 130, 200, 20}},
                     {"attributes", {{"AXDescription", {{"error", "noValue"}, {"delay", 1.0}}}}}}}}}}}}}},
            {"timeline", timeline}};
}

nlohmann::json retitleAt(double at, const std::string& title) {
    return {{"at", at}, {"do", {{{"set", "AXValue"}, {"value", title}, {"element", "slow"}}}}};
}

TEST(RecordWindow, AWindowThatChangesIsRecordedInOneStateOrRefused) {
    {
        // Changed once, during the first read: the second try records the changed window.
        Served original = Served::text(changingWindow(nlohmann::json::array({retitleAt(1.5, "tock")})).dump());
        TemporaryDirectory directory;
        const nlohmann::json recording = recordInto(original, directory, {{"app", "Ticker"}, {"noScreenshot", true}});
        EXPECT_NE(recording["treeText"].get<std::string>().find("tock"), std::string::npos);
        Served replay = Served::file(directory.file("recorded.json"));
        EXPECT_EQ(replay.call("getAppState", {{"app", "Ticker"}, {"noScreenshot", true}})["snapshot"]["treeText"],
                  recording["treeText"]);
    }
    {
        nlohmann::json timeline = nlohmann::json::array();
        for (int i = 0; i < 20; ++i) timeline.push_back(retitleAt(1.5 + i, "tick " + std::to_string(i)));
        Served original = Served::text(changingWindow(timeline).dump());
        EXPECT_EQ(original.failure("recordWindow", {{"app", "Ticker"}, {"noScreenshot", true}}), "accessibility_error");
    }
    {
        Served original = Served::text(
            changingWindow(nlohmann::json::array({{{"at", 1.5}, {"do", {{{"close", "win"}}}}}})).dump());
        EXPECT_EQ(original.failure("recordWindow", {{"app", "Ticker"}, {"noScreenshot", true}}), "window_not_found");
    }
}

TEST(RecordWindow, ScenesNameImagesBesideThemOnly) {
    TemporaryDirectory directory;
    for (const char* name : {"../x.png", "/etc/passwd", "sub/x.png", "", "missing.png"}) {
        SCOPED_TRACE(name);
        nlohmann::json scene = changingWindow(nlohmann::json::array());
        scene["applications"][0]["windows"][0]["image"] = name;
        const std::string path = directory.write("scene.json", scene.dump());
        EXPECT_THROW(SimulatedDesktop::fromSceneFile(path), SceneError);
    }
}

}  // namespace
}  // namespace corvane
