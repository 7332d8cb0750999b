// End-to-end latency of setValue (with its read-back), a page scroll by accessibility and a background drag over
// the agent socket, each against get-app-state of the same 1200-element window without a screenshot in the same
// run. Each action observes the window twice (to check the index and to answer), so about twice an observation
// is the expectation. The slider's writes alternate between two values and the page scroll between down and
// up, so every request changes the window and no late-change polling follows; the simulated desktop runs the
// fixed pauses on its virtual clock. Prints medians of five interleaved rounds: p50 and p99 latency, requests
// per second and the ratio to get-app-state. Options: --samples N (default 100, spread over the rounds).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <unistd.h>

#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/transport/SocketListener.hpp"
#include "SocketBench.hpp"

using namespace corvane;
using namespace corvane::bench;

namespace {

/// The large window with integer sliders, and in front of them a scroll area of twenty files that scrolls by
/// pages (its scroll bar shows the position); the walk's 1200 records then end a few sliders earlier.
std::string scene() {
    nlohmann::json scene = nlohmann::json::parse(largeWindowScene("AXSlider"));
    nlohmann::json& window = scene["applications"][0]["windows"][0];
    for (auto& section : window["children"]) {
        for (auto& slider : section["children"]) {
            slider["value"] = 10;
            slider["attributes"] = {{"AXMinValue", 0}, {"AXMaxValue", 100}};
        }
    }
    nlohmann::json files = nlohmann::json::array();
    for (int i = 0; i < 20; ++i) {
        files.push_back({{"role", "AXStaticText"}, {"value", "File " + std::to_string(i)}, {"frame", {1180, 40 + 20 * i, 100, 20}}});
    }
    nlohmann::json list = nlohmann::json::object();
    list["role"] = "AXList";
    list["frame"] = {1180, 40, 90, 400};
    list["children"] = files;
    nlohmann::json bar = nlohmann::json::object();
    bar["role"] = "AXScrollBar";
    bar["value"] = 0.0;
    bar["frame"] = {1270, 40, 10, 100};
    nlohmann::json area = nlohmann::json::object();
    area["role"] = "AXScrollArea";
    area["description"] = "Pages";
    area["frame"] = {1180, 40, 100, 100};
    area["actions"] = {"AXScrollUpByPage", "AXScrollDownByPage"};
    area["children"] = nlohmann::json::array({list, bar});
    window["children"].insert(window["children"].begin(), area);
    return scene.dump();
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = samplesOption(argc, argv, 100, 2);
    unsetenv("VANTOR_COMPUTER_USE_SCK_SCREENSHOTS");

    char directory[] = "/tmp/cuse-bench-XXXXXX";
    if (!mkdtemp(directory)) return 2;
    const std::string path = std::string(directory) + "/agent.sock";
    auto desktop = SimulatedDesktop::fromSceneText(scene(), "large window");
    {
        SocketListener listener(path, std::string(token), desktop->platform(), [] {}, [] {}, [] {});
        listener.start();
        Connection connection(path);

        const nlohmann::json window = {{"app", "Large"}, {"noScreenshot", true}};
        const std::string observe = request(1, "getAppState", window);
        const nlohmann::json first = nlohmann::json::parse(connection.roundTrip(observe));
        const std::string treeText = first["result"]["snapshot"]["treeText"];
        std::printf("window: %s elements, truncated %s\n", first["result"]["snapshot"]["elementCount"].dump().c_str(),
                    first["result"]["snapshot"]["truncation"]["truncated"].dump().c_str());
        const int slider = lineIndex(treeText, "Button 20.14");
        const int pages = lineIndex(treeText, "Pages");
        auto with = [&](nlohmann::json params) {
            params.update(window);
            return params;
        };
        const std::vector<std::string> setValue = {
            request(2, "setValue", with({{"elementIndex", slider}, {"value", "25"}})),
            request(3, "setValue", with({{"elementIndex", slider}, {"value", "26"}})),
        };
        const std::vector<std::string> pageScroll = {
            request(4, "scroll", with({{"elementIndex", pages}, {"direction", "down"}})),
            request(5, "scroll", with({{"elementIndex", pages}, {"direction", "up"}})),
        };
        const std::vector<std::string> drag = {
            request(6, "drag", with({{"fromX", 588}, {"fromY", 652}, {"toX", 828}, {"toY", 652}})),
        };
        const double virtualStart = desktop->clock().now();

        measureAndReport(connection,
                         {
                             {"getAppState, noScreenshot (baseline)", {observe}, "\"treeText\""},
                             {"setValue with read-back", setValue, "\"property\":\"value\""},
                             {"scroll, one page by accessibility", pageScroll, "ByPage\""},
                             {"drag by coordinates (background)", drag, "\"path\":\"synthetic\""},
                         },
                         samples, 5);
        std::printf("virtual time spent in the actions' pauses and waits: %.2f s\n", desktop->clock().now() - virtualStart);
    }
    std::remove(path.c_str());
    rmdir(directory);
    return 0;
}
