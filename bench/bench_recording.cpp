// Recording a window into a scene, on the simulated desktop: recordWindow (two observations around a read of the
// whole tree) against getAppState of the same window, both without pixels, per element; the recorded scene's size
// per element; and getAppState of the replayed recording against the hand-written scene it was recorded from,
// without and with a screenshot (a replay shows the recorded pixels instead of drawing the window). Windows: the
// default desktop's notes window (16 elements) and a 1,200-button window. The real desktop's figures come from
// bench/native_walk.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <unistd.h>

#include "ComputerUseClient/ClientRecord.hpp"
#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "SocketBench.hpp"

using namespace corvane;

namespace {

Params params(const std::string& app, bool screenshot) {
    Params result;
    result["app"] = JSONValue::string(app);
    if (!screenshot) result["noScreenshot"] = JSONValue::boolean(true);
    return result;
}

std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Window {
    std::string app;
    std::string sceneText;
};

const std::map<std::string, Window>& windows() {
    static const std::map<std::string, Window> all{
        {"notes", {"Scribe", readText(std::string(CORVANE_SOURCE_DIR) + "/scenes/default.json")}},
        {"large", {"Large", bench::largeWindowScene("AXButton")}},
    };
    return all;
}

/// A provider on the hand-written scene, and one on its recording (written once per window, with its pixels).
struct Desktops {
    std::unique_ptr<SimulatedDesktop> handWritten, replayed;
    std::unique_ptr<Provider> original, replay;
    size_t elements = 0;
    size_t sceneBytes = 0;

    explicit Desktops(const Window& window) {
        handWritten = SimulatedDesktop::fromSceneText(window.sceneText, "hand-written");
        original = std::make_unique<Provider>(handWritten->platform());
        char directory[] = "/tmp/bench-recording-XXXXXX";
        if (!mkdtemp(directory)) std::abort();
        const std::string scene = std::string(directory) + "/recorded.json";
        const nlohmann::json result = original->handle("recordWindow", params(window.app, true));
        if (client::writeRecording(result, scene)) std::abort();
        elements = result["elementCount"].get<size_t>();
        sceneBytes = readText(scene).size();
        replayed = SimulatedDesktop::fromSceneFile(scene);
        replay = std::make_unique<Provider>(replayed->platform());
        const client::RecordingFiles files = client::recordingFiles(scene);
        for (const std::string& file : {scene, files.image, files.treeText}) std::remove(file.c_str());
        rmdir(directory);
    }
};

Desktops& desktops(const std::string& name) {
    static std::map<std::string, std::unique_ptr<Desktops>> made;
    auto& entry = made[name];
    if (!entry) entry = std::make_unique<Desktops>(windows().at(name));
    return *entry;
}

/// Seconds per element of one request.
void perElement(benchmark::State& state, size_t elements) {
    state.counters["per_element"] = benchmark::Counter(static_cast<double>(state.iterations() * elements),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GetAppState(benchmark::State& state, std::string name) {
    Desktops& d = desktops(name);
    for (auto _ : state) benchmark::DoNotOptimize(d.original->handle("getAppState", params(windows().at(name).app, false)));
    perElement(state, d.elements);
}

void BM_RecordWindow(benchmark::State& state, std::string name) {
    Desktops& d = desktops(name);
    for (auto _ : state) benchmark::DoNotOptimize(d.original->handle("recordWindow", params(windows().at(name).app, false)));
    perElement(state, d.elements);
    state.counters["scene_bytes_per_element"] = static_cast<double>(d.sceneBytes) / static_cast<double>(d.elements);
}

void BM_ReplayGetAppState(benchmark::State& state, std::string name, bool replayed, bool screenshot) {
    Desktops& d = desktops(name);
    Provider& provider = replayed ? *d.replay : *d.original;
    for (auto _ : state) benchmark::DoNotOptimize(provider.handle("getAppState", params(windows().at(name).app, screenshot)));
}

}  // namespace

BENCHMARK_CAPTURE(BM_GetAppState, notes, std::string("notes"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecordWindow, notes, std::string("notes"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GetAppState, large, std::string("large"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecordWindow, large, std::string("large"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReplayGetAppState, large_handWritten, std::string("large"), false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReplayGetAppState, large_replayed, std::string("large"), true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReplayGetAppState, large_handWritten_screenshot, std::string("large"), false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReplayGetAppState, large_replayed_screenshot, std::string("large"), true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReplayGetAppState, notes_handWritten_screenshot, std::string("notes"), false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReplayGetAppState, notes_replayed_screenshot, std::string("notes"), true, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
