// End-to-end latency of the keyboard actions over the agent socket against get-app-state of the same
// 1200-element window without a screenshot, in the same run: typeText of 100 characters through the
// accessibility insertion and through key events (web content, read back until it settles), pasteText through
// the pasteboard, and pressKey. Each action observes the window twice (before acting and after), so it should
// cost about twice an observation plus its own work. The simulated desktop runs every fixed pause (the key
// window records, the 200 ms paste wait, the read-back interval) on its virtual clock, so only the work itself
// is measured. The key-event kinds select the field's text before each sample (untimed), so that every sample
// types into an emptied field, at 100 characters and at 1 and 10 kB (the longest text a request may type as key
// events). Prints medians of five interleaved rounds: p50 and p99 latency, requests per second and the ratio to
// get-app-state. Options: --samples N (default 100, spread over the rounds; the kilobyte kinds take a tenth and a
// hundredth).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

/// The large window of text fields with its first field focused; web content (keys only) when asked.
std::string sceneWithFocusedField(bool webContent) {
    nlohmann::json scene = nlohmann::json::parse(largeWindowScene("AXTextField"));
    nlohmann::json& field = scene["applications"][0]["windows"][0]["children"][0]["children"][0];
    field["focused"] = true;
    field["value"] = "";
    if (webContent) field["chromeNodeId"] = 1;
    return scene.dump();
}

struct Served {
    std::unique_ptr<SimulatedDesktop> desktop;
    std::unique_ptr<SocketListener> listener;
    std::unique_ptr<Connection> connection;
};

Served serve(const std::string& path, bool webContent) {
    Served served;
    served.desktop = SimulatedDesktop::fromSceneText(sceneWithFocusedField(webContent), "large window");
    served.listener = std::make_unique<SocketListener>(path, std::string(token), served.desktop->platform(), [] {},
                                                       [] {}, [] {});
    served.listener->start();
    served.connection = std::make_unique<Connection>(path);
    return served;
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = samplesOption(argc, argv, 100);
    unsetenv("VANTOR_COMPUTER_USE_SCK_SCREENSHOTS");

    char directory[] = "/tmp/cuse-bench-XXXXXX";
    if (!mkdtemp(directory)) return 2;
    const std::string plainPath = std::string(directory) + "/plain.sock";
    const std::string webPath = std::string(directory) + "/web.sock";
    {
        Served plain = serve(plainPath, false);
        Served web = serve(webPath, true);
        std::string hundred;
        for (int i = 0; i < 10; ++i) hundred += "abcdefghij";
        const nlohmann::json window = {{"app", "Large"}, {"noScreenshot", true}};
        auto with = [&](nlohmann::json extra) {
            extra.update(window);
            return extra;
        };
        const std::string observe = request(1, "getAppState", window);
        const std::string typeByAccessibility = request(2, "typeText", with({{"text", hundred}}));
        const std::string typeByKeys = request(3, "typeText", with({{"text", hundred}}));
        const std::string paste = request(4, "pasteText", with({{"text", hundred}}));
        const std::string pressKey = request(5, "pressKey", with({{"key", "left"}}));
        const std::string selectAll = request(6, "hotkey", with({{"key", "cmd+a"}}));
        std::vector<std::string> kilobytes;
        for (int size : {1000, 10000}) {
            std::string text;
            while (static_cast<int>(text.size()) < size) text += hundred;
            kilobytes.push_back(request(7, "typeText", with({{"text", text}})));
        }
        const nlohmann::json first = nlohmann::json::parse(plain.connection->roundTrip(observe));
        std::printf("window: %s elements\n", first["result"]["snapshot"]["elementCount"].dump().c_str());
        const double virtualStart = web.desktop->clock().now();

        // Interleaved rounds, so that a burst of load from elsewhere on the machine falls on every kind alike;
        // each figure is the median of the rounds' figures.
        constexpr int rounds = 5;
        const std::string none;
        const int perRound = std::max(1, samples / rounds);
        const struct {
            const char* name;
            Connection* connection;
            const std::string* line;
            const char* mustContain;
            const std::string* setup;
            int samples;
        } kinds[] = {
            {"getAppState, noScreenshot (baseline)", plain.connection.get(), &observe, "\"treeText\"", &none, perRound},
            {"typeText 100, accessibility", plain.connection.get(), &typeByAccessibility, "\"AXReplaceSelection\"",
             &none, perRound},
            {"typeText 100, key events", web.connection.get(), &typeByKeys, "\"synthetic\"", &selectAll, perRound},
            {"typeText 1 kB, key events", web.connection.get(), &kilobytes[0], "\"synthetic\"", &selectAll,
             std::max(1, perRound / 10)},
            {"typeText 10 kB, key events", web.connection.get(), &kilobytes[1], "\"synthetic\"", &selectAll,
             std::max(1, perRound / 100)},
            {"pasteText 100, pasteboard", web.connection.get(), &paste, "\"clipboard\"", &none, perRound},
            {"pressKey left", web.connection.get(), &pressKey, "\"pressKey\"", &none, perRound},
        };
        std::vector<std::vector<Figures>> figures(std::size(kinds));
        for (int round = 0; round < rounds; ++round) {
            for (size_t k = 0; k < std::size(kinds); ++k) {
                figures[k].push_back(measure(*kinds[k].connection, std::vector<std::string>{*kinds[k].line},
                                             kinds[k].samples, kinds[k].mustContain, *kinds[k].setup));
            }
        }
        auto median = [](std::vector<Figures> list, double Figures::*field) {
            std::sort(list.begin(), list.end(), [&](const Figures& a, const Figures& b) { return a.*field < b.*field; });
            return list[list.size() / 2].*field;
        };
        const double baseline = median(figures[0], &Figures::p50Ms);
        for (size_t k = 0; k < std::size(kinds); ++k) {
            const double p50 = median(figures[k], &Figures::p50Ms);
            std::printf("%-40s p50 %8.3f ms  p99 %8.3f ms  %7.1f requests/s  p50 %5.2f x getAppState\n", kinds[k].name,
                        p50, median(figures[k], &Figures::p99Ms), median(figures[k], &Figures::perSecond),
                        p50 / baseline);
        }
        std::printf("virtual time spent in the web window's fixed pauses: %.2f s\n",
                    web.desktop->clock().now() - virtualStart);
    }
    std::remove(plainPath.c_str());
    std::remove(webPath.c_str());
    rmdir(directory);
    return 0;
}
