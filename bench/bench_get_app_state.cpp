// End-to-end latency of get-app-state over the agent socket: a 1200-element window on the simulated desktop,
// observed without and with a screenshot, against handshake round trips on the same connection in the same
// run. Prints p50 and p99 latency, requests per second and the process's peak resident memory. Options: --samples
// N (default 200) --screenshot-samples N (default 40) --stream-engine 1 (capture through the stream engine's
// worker, as the agent does, instead of the window-list image).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/transport/SocketListener.hpp"
#include "SocketBench.hpp"

using namespace corvane;
using namespace corvane::bench;

int main(int argc, char** argv) {
    int samples = 200;
    int screenshotSamples = 40;
    bool streamEngine = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--samples") == 0) samples = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--screenshot-samples") == 0) screenshotSamples = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--stream-engine") == 0) streamEngine = std::strcmp(argv[i + 1], "1") == 0;
    }
    if (streamEngine) {
        setenv("VANTOR_COMPUTER_USE_SCK_SCREENSHOTS", "1", 1);
    } else {
        unsetenv("VANTOR_COMPUTER_USE_SCK_SCREENSHOTS");
    }

    char directory[] = "/tmp/cuse-bench-XXXXXX";
    if (!mkdtemp(directory)) return 2;
    const std::string path = std::string(directory) + "/agent.sock";
    auto desktop = SimulatedDesktop::fromSceneText(largeWindowScene("AXButton"), "large window");
    {
        SocketListener listener(path, std::string(token), desktop->platform(), [] {}, [] {}, [] {});
        listener.start();
        Connection connection(path);

        const std::string withoutScreenshot = request(2, "getAppState", {{"app", "Large"}, {"noScreenshot", true}});
        const std::string withScreenshot = request(3, "getAppState", {{"app", "Large"}});
        const nlohmann::json first = nlohmann::json::parse(connection.roundTrip(withScreenshot));
        std::printf("window: %s elements, truncated %s, screenshot %sx%s, %zu Base64 bytes\n",
                    first["result"]["snapshot"]["elementCount"].dump().c_str(),
                    first["result"]["snapshot"]["truncation"]["truncated"].dump().c_str(),
                    first["result"]["screenshot"]["width"].dump().c_str(),
                    first["result"]["screenshot"]["height"].dump().c_str(),
                    first["result"]["screenshot"]["data"].get<std::string>().size());

        const Figures handshake = measure(connection, request(1, "handshake", nlohmann::json::object()), samples,
                                          "\"result\"");
        const Figures plain = measure(connection, withoutScreenshot, samples, "\"treeText\"");
        const Figures image = measure(connection, withScreenshot, screenshotSamples, "\"captured\"");
        auto print = [&](const char* name, const Figures& f) {
            std::printf("%-36s p50 %8.3f ms  p99 %8.3f ms  %8.1f requests/s  p50 %6.1f x handshake\n", name, f.p50Ms,
                        f.p99Ms, f.perSecond, f.p50Ms / handshake.p50Ms);
        };
        print("handshake (baseline)", handshake);
        print("getAppState, noScreenshot", plain);
        print("getAppState, with screenshot", image);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("peak resident memory: %.1f MB (stream engine %s)\n", usage.ru_maxrss / 1024.0,
                    streamEngine ? "on" : "off");
    }
    std::remove(path.c_str());
    rmdir(directory);
    return 0;
}
