// How long one request holds the provider at the documented maximums, over the socket with one agent (so the
// round trip bounds the time the request held the provider lock): typeText of the longest text typed as key
// events (web content, read back until it settles) and the same just above it (refused before any key);
// getAppState of a window whose field holds 10 MB of text (its tree text cuts the value) against the same
// window holding 4000 characters, and the subtree observation of that field (the value whole); getAppState in a
// session of the longest name and one of 1 MB (refused). Prints for each the bytes answered, p50 and the
// longest round trip. The simulated desktop runs its pauses on the virtual clock, so only work is measured.
// Options: --samples N (default 10).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <unistd.h>

#include "ComputerUseMacOS/ProviderConstants.hpp"
#include "ComputerUseMacOS/observation/WindowTarget.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/transport/SocketListener.hpp"
#include "SocketBench.hpp"

using namespace corvane;
using namespace corvane::bench;

namespace {

/// One application, one window, one focused text field holding `value` (web content when asked).
std::string fieldScene(const std::string& value, bool webContent) {
    nlohmann::json field = {{"id", "field"}, {"role", "AXTextField"}, {"title", "Field"}, {"value", value},
                            {"frame", {20, 60, 400, 24}}};
    if (webContent) field["chromeNodeId"] = 1;
    const nlohmann::json scene = {
        {"screens", {{{"frame", {0, 0, 1440, 900}}, {"backingScaleFactor", 2}}}},
        {"applications",
         {{{"pid", 700},
           {"name", "Field"},
           {"active", true},
           {"focusedElement", "field"},
           {"windows",
            {{{"id", "main"}, {"title", "Field"}, {"windowNumber", 7000}, {"frame", {0, 0, 800, 600}},
              {"children", {field}}}}}}}},
    };
    return scene.dump();
}

struct Served {
    std::unique_ptr<SimulatedDesktop> desktop;
    std::unique_ptr<SocketListener> listener;
    std::unique_ptr<Connection> connection;
};

Served serve(const std::string& path, const std::string& scene) {
    Served served;
    served.desktop = SimulatedDesktop::fromSceneText(scene, "bounds");
    served.listener =
        std::make_unique<SocketListener>(path, std::string(token), served.desktop->platform(), [] {}, [] {}, [] {});
    served.listener->start();
    served.connection = std::make_unique<Connection>(path);
    // Authenticated first: before that a connection's lines are bounded at 64 KiB.
    served.connection->roundTrip(request(0, "handshake", nlohmann::json::object()));
    return served;
}

/// Sends the request `samples` times on a fresh desktop each time when `fresh` makes one; prints the figures.
void report(const char* name, int samples, const std::function<Served()>& fresh, const std::string& line,
            const char* mustContain) {
    std::vector<double> ms;
    size_t bytes = 0;
    for (int i = 0; i < samples; ++i) {
        Served served = fresh();
        const auto before = bench::Clock::now();
        const std::string response = served.connection->roundTrip(line);
        ms.push_back(std::chrono::duration<double, std::milli>(bench::Clock::now() - before).count());
        bytes = response.size();
        if (response.find(mustContain) == std::string::npos) {
            std::fprintf(stderr, "%s: unexpected response %.300s\n", name, response.c_str());
            std::exit(1);
        }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-58s %10zu bytes  p50 %9.2f ms  longest %9.2f ms\n", name, bytes, ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = samplesOption(argc, argv, 10);
    char directory[] = "/tmp/cuse-bench-bounds-XXXXXX";
    if (!mkdtemp(directory)) return 2;
    const std::string path = std::string(directory) + "/bounds.sock";
    auto on = [&](const std::string& scene) {
        return [&path, scene] {
            std::remove(path.c_str());
            return serve(path, scene);
        };
    };
    const nlohmann::json window = {{"app", "Field"}, {"noScreenshot", true}};
    auto with = [&](nlohmann::json extra) {
        extra.update(window);
        return extra;
    };

    const std::string longest(static_cast<size_t>(maxKeyTypedTextLength), 'x');
    report("typeText as keys, the longest text (10000 units)", samples, on(fieldScene("", true)),
           request(1, "typeText", with({{"text", longest}})), "\"focusedText\"");
    report("typeText as keys, one unit more (refused)", samples, on(fieldScene("", true)),
           request(2, "typeText", with({{"text", longest + "x"}})), "invalid_argument");

    const std::string tenMegabytes(10 << 20, 'x');
    report("getAppState, a field of 4000 characters", samples, on(fieldScene(std::string(4000, 'x'), false)),
           request(3, "getAppState", window), "\"treeText\"");
    report("getAppState, a field of 10 MB (value cut)", samples, on(fieldScene(tenMegabytes, false)),
           request(4, "getAppState", window), "value cut at");
    report("getAppState of the 10 MB field alone (value whole)", samples,
           [&] {
               Served served = on(fieldScene(tenMegabytes, false))();
               served.connection->roundTrip(request(5, "getAppState", window));
               return served;
           },
           request(6, "getAppState", with({{"rootElementIndex", 1}})), "\"treeText\"");

    report("getAppState in a session of the longest name (4096 bytes)", samples, on(fieldScene("", false)),
           request(7, "getAppState", with({{"session", std::string(maxSnapshotNamespaceBytes, 's')}})),
           "\"treeText\"");
    report("getAppState in a session of 1 MB (refused)", samples, on(fieldScene("", false)),
           request(8, "getAppState", with({{"session", std::string(1 << 20, 's')}})), "invalid_argument");
    std::remove(path.c_str());
    rmdir(directory);
    return 0;
}
