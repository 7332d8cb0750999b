// End-to-end latency of click over the agent socket against get-app-state of the same 1200-element window
// without a screenshot, in the same run: a click observes the window twice (before acting and after), so it
// should cost about twice an observation. Clicks by accessibility toggle a check box (a visible change, so no
// late-change polling) and clicks by coordinates go through the background transport. The simulated desktop
// runs every fixed pause of the actions on its virtual clock, so only the work itself is measured.
// Prints, as medians of five interleaved rounds, p50 and p99 latency, requests per second, and the ratio of each
// click to get-app-state. Options: --samples N (default 100, spread over the rounds).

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

int main(int argc, char** argv) {
    const int samples = samplesOption(argc, argv, 100);
    unsetenv("VANTOR_COMPUTER_USE_SCK_SCREENSHOTS");

    char directory[] = "/tmp/cuse-bench-XXXXXX";
    if (!mkdtemp(directory)) return 2;
    const std::string path = std::string(directory) + "/agent.sock";
    auto desktop = SimulatedDesktop::fromSceneText(largeWindowScene("AXCheckBox"), "large window");
    {
        SocketListener listener(path, std::string(token), desktop->platform(), [] {}, [] {}, [] {});
        listener.start();
        Connection connection(path);

        const std::string observe = request(1, "getAppState", {{"app", "Large"}, {"noScreenshot", true}});
        const nlohmann::json first = nlohmann::json::parse(connection.roundTrip(observe));
        const std::string treeText = first["result"]["snapshot"]["treeText"];
        std::printf("window: %s elements, truncated %s\n", first["result"]["snapshot"]["elementCount"].dump().c_str(),
                    first["result"]["snapshot"]["truncation"]["truncated"].dump().c_str());
        const int target = lineIndex(treeText, "Button 20.14");

        const std::string byElement =
            request(2, "click", {{"app", "Large"}, {"noScreenshot", true}, {"elementIndex", target}});
        const std::string byPoint = request(3, "click", {{"app", "Large"}, {"noScreenshot", true}, {"x", 588}, {"y", 652}});
        const double virtualStart = desktop->clock().now();

        measureAndReport(connection,
                         {
                             {"getAppState, noScreenshot (baseline)", {observe}, "\"treeText\""},
                             {"click by accessibility, noScreenshot", {byElement}, "\"actionName\":\"AXPress\""},
                             {"click by coordinates, noScreenshot", {byPoint}, "\"synthetic_input\""},
                         },
                         samples, 5);
        std::printf("virtual time spent in the actions' fixed pauses: %.2f s\n",
                    desktop->clock().now() - virtualStart);
    }
    std::remove(path.c_str());
    rmdir(directory);
    return 0;
}
