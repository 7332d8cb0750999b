#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ComputerUseClient/ClientCommand.hpp"
#include "ComputerUseClient/ClientRecord.hpp"
#include "ComputerUseClient/RecordingSession.hpp"
#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "support/FileText.hpp"
#include "support/RequestParams.hpp"
#include "support/TemporaryDirectory.hpp"

namespace corvane {
namespace {

using testing::TemporaryDirectory;

using testing::readText;

/// A provider on a desktop, answering with whole responses as the socket does.
struct Served {
    std::unique_ptr<SimulatedDesktop> desktop;
    std::unique_ptr<Provider> provider;

    explicit Served(std::unique_ptr<SimulatedDesktop> d)
        : desktop(std::move(d)), provider(std::make_unique<Provider>(desktop->platform())) {}

    client::ProviderCall call() {
        return [this](const std::string& method, const nlohmann::json& params) -> nlohmann::json {
            try {
                return {{"ok", true}, {"result", provider->handle(method, requestParams(params))}};
            } catch (const ProviderError& error) {
                return {{"ok", false}, {"error", {{"code", error.code()}, {"message", error.message()}}}};
            }
        };
    }
    std::string tree() {
        return provider->handle("getAppState", requestParams({{"app", "Panel"}, {"noScreenshot", true}}))["snapshot"]
            ["treeText"];
    }
};

/// A window whose controls do what the replay's default rules would not: a button that retitles a label,
/// adds a row and disables itself, a check box, a slider that retitles a label when written, a text field, a
/// field that upper-cases what it is given, a button that removes the list and one that closes the window. Indexes in the first observation follow the order below.
nlohmann::json panelScene() {
    return nlohmann::json::parse(R"({
      "applications": [{"pid": 730, "name": "Panel", "active": true, "focusedElement": "name",
        "windows": [{"id": "win", "title": "Panel", "windowNumber": 73, "frame": [100, 100, 400, 400], "children": [
          {"id": "apply", "role": "AXButton", "title": "Apply", "frame": [110, 130, 80, 24],
           "on": {"AXPress": [{"set": "AXValue", "value": "Applied", "element": "status"},
                              {"set": "AXEnabled", "value": false},
                              {"add": {"id": "row2", "role": "AXStaticText", "value": "Second",
                                       "frame": [110, 330, 200, 20]}, "to": "log", "index": 1}]}},
          {"id": "status", "role": "AXStaticText", "value": "Idle", "frame": [200, 130, 150, 24]},
          {"id": "mute", "role": "AXCheckBox", "title": "Mute", "value": false, "frame": [110, 170, 120, 24]},
          {"id": "volume", "role": "AXSlider", "title": "Volume", "value": 10,
           "attributes": {"AXMinValue": 0, "AXMaxValue": 100}, "frame": [110, 210, 150, 20],
           "on": {"write AXValue": [{"set": "AXValue", "value": "Loud", "element": "level"}]}},
          {"id": "level", "role": "AXStaticText", "value": "Quiet", "frame": [270, 210, 100, 20]},
          {"id": "name", "role": "AXTextField", "title": "Name", "value": "", "frame": [110, 250, 200, 24]},
          {"id": "shout", "role": "AXTextField", "title": "Shout", "value": "", "rewrite": "uppercase",
           "frame": [110, 280, 200, 24]},
          {"id": "log", "role": "AXList", "frame": [110, 310, 200, 60], "children": [
            {"id": "row1", "role": "AXStaticText", "value": "First", "frame": [110, 310, 200, 20]}]},
          {"id": "clear", "role": "AXButton", "title": "Clear", "frame": [200, 380, 80, 24],
           "on": {"AXPress": [{"remove": "log"}]}},
          {"id": "quit", "role": "AXButton", "title": "Quit", "frame": [110, 380, 80, 24],
           "on": {"AXPress": [{"close": true}]}}]}]}]})");
}

nlohmann::json request(const std::string& method, nlohmann::json params) {
    params["app"] = "Panel";
    return {{"method", method}, {"params", params}};
}

/// The element index a label of the current tree text has ("<index> <role> <label>" lines).
int64_t indexOf(const std::string& tree, const std::string& label) {
    std::istringstream lines(tree);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(label) == std::string::npos) continue;
        const size_t digit = line.find_first_of("0123456789");
        if (digit != std::string::npos) return std::stoll(line.substr(digit));
    }
    ADD_FAILURE() << "no " << label << " in\n" << tree;
    return -1;
}

// A session of a click, a setValue and a typeText (and a press whose application did more than the default
// rules) recorded into a scene: replaying the same requests against the scene gives the same verdicts and
// trees, the scene written in the format's own effects.
TEST(RecordingSession, ReplayGivesTheRecordedVerdictsAndTrees) {
    Served original(SimulatedDesktop::fromSceneText(panelScene().dump(), "panel.json"));
    const std::string tree = original.tree();
    std::vector<nlohmann::json> requests = {
        request("getAppState", {{"noScreenshot", true}}),
        request("click", {{"elementIndex", indexOf(tree, "Apply")}}),
        request("getAppState", {{"noScreenshot", true}}),
        request("click", {{"elementIndex", indexOf(tree, "Mute")}}),
        request("setValue", {{"elementIndex", indexOf(tree, "Volume")}, {"value", "70"}}),
        request("typeText", {{"text", "Ada"}}),
        request("click", {{"elementIndex", indexOf(tree, "Clear")}}),
        request("click", {{"elementIndex", indexOf(tree, "Quit")}}),
        request("getAppState", {{"noScreenshot", true}}),
    };
    const client::SessionRecording session =
        client::recordSession(original.call(), {{"app", "Panel"}, {"noScreenshot", true}}, requests);
    EXPECT_TRUE(session.unreproduced.empty()) << nlohmann::json(session.unreproduced).dump(1);
    ASSERT_EQ(session.steps.size(), requests.size());
    EXPECT_EQ(session.steps[6]["treeAfter"].get<std::string>().find("First"), std::string::npos);
    EXPECT_EQ(session.steps[7]["treeAfter"], nullptr);  // Quit closed the window

    TemporaryDirectory directory;
    const std::string path = directory.file("session.json");
    ASSERT_EQ(client::writeRecording(session.result, path), std::nullopt);
    const nlohmann::json scene = nlohmann::json::parse(readText(path));
    const std::string written = scene.dump();
    for (const char* effect : {R"("value":"Applied")", R"("add":)", R"("remove":)", R"("close":true)",
                               R"("write AXValue":[{)",
                               R"("value":"Loud")"}) {
        EXPECT_NE(written.find(effect), std::string::npos) << effect;
    }

    Served replay(SimulatedDesktop::fromSceneFile(path));
    const std::vector<std::string> differences = client::replayDifferences(replay.call(), session);
    EXPECT_TRUE(differences.empty()) << nlohmann::json(differences).dump(1);
    // The steps' trees are the original's, read after each action.
    EXPECT_NE(session.steps[1]["treeAfter"].get<std::string>().find("Applied"), std::string::npos);
    EXPECT_NE(session.steps[1]["treeAfter"].get<std::string>().find("Second"), std::string::npos);
    EXPECT_NE(session.steps[4]["treeAfter"].get<std::string>().find("Loud"), std::string::npos);
    EXPECT_NE(session.steps[5]["treeAfter"].get<std::string>().find("Ada"), std::string::npos);
}

// What a recording cannot hold is listed, not passed off as recorded: an application that changes what it is
// given, answered otherwise and read back otherwise by the replay.
TEST(RecordingSession, ChangesTheReplayDoesNotReproduceAreListed) {
    Served original(SimulatedDesktop::fromSceneText(panelScene().dump(), "panel.json"));
    const std::string tree = original.tree();
    std::vector<nlohmann::json> requests = {
        request("getAppState", {{"noScreenshot", true}}),
        request("setValue", {{"elementIndex", indexOf(tree, "Name")}, {"value", "Ada"}}),
        request("setValue", {{"elementIndex", indexOf(tree, "Shout")}, {"value", "quiet"}}),
    };
    const client::SessionRecording session =
        client::recordSession(original.call(), {{"app", "Panel"}, {"noScreenshot", true}}, requests);
    TemporaryDirectory directory;
    const std::string path = directory.file("session.json");
    ASSERT_EQ(client::writeRecording(session.result, path), std::nullopt);
    Served replay(SimulatedDesktop::fromSceneFile(path));
    const std::vector<std::string> differences = client::replayDifferences(replay.call(), session);
    // The field's own rewrite is not in a recording; its write is answered as verified and reads back as given.
    ASSERT_FALSE(differences.empty());
    for (const std::string& difference : differences) {
        EXPECT_EQ(difference.rfind("request 3 (setValue)", 0), 0u) << difference;
    }
}

TEST(RecordingSession, ScriptsAreOneRequestALine) {
    const std::vector<nlohmann::json> requests = client::readSessionScript(
        "# a session\n\n{\"method\": \"click\", \"params\": {\"app\": \"Panel\", \"elementIndex\": 1}}\n"
        "{\"method\": \"getAppState\"}\n");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["params"]["elementIndex"], 1);
    for (const char* bad : {"{\"method\": 3}\n", "not json\n", "{\"method\": \"click\", \"params\": []}\n", "[1]\n"}) {
        EXPECT_THROW(client::readSessionScript(bad), client::ClientUsageError) << bad;
    }
}

}  // namespace
}  // namespace corvane
