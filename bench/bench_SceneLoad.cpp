// Loading scenes into the simulated desktop: the embedded default scene and a generated one of 20,000
// elements. Reports time per load and the peak heap held while loading (counted by the allocator hooks below).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <string>

#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"

namespace {

std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

void noteAllocation(void* p) {
    if (!p) return;
    const int64_t now = liveBytes += static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// The hooks pair malloc with free on purpose: every operator new of this program comes from here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    noteAllocation(p);
    return p;
}
void operator delete(void* p) noexcept {
    if (p) liveBytes -= static_cast<int64_t>(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

/// One application with four windows; each window holds a toolbar and a scroll area whose outline has rows of a
/// cell and a text: 20,000 elements in all.
std::string generatedScene(int elements) {
    std::string text = R"({"applications": [{"pid": 1, "name": "Big", "active": true, "windows": [)";
    int made = 0;
    for (int w = 0; w < 4; ++w) {
        const int budget = elements / 4;
        text += (w ? "," : "") + std::string(R"({"id": "w)") + std::to_string(w) + R"(", "title": "Window )" +
                std::to_string(w) + R"(", "windowNumber": )" + std::to_string(100 + w) +
                R"(, "frame": [0, 0, 1000, 700], "children": [)";
        text += R"({"role": "AXToolbar", "frame": [0, 28, 1000, 40], "children": [{"role": "AXButton", "title": "Back", "frame": [10, 34, 40, 28]}]},)";
        text += R"({"role": "AXScrollArea", "frame": [0, 68, 1000, 632], "children": [{"role": "AXOutline", "rows": "children", "frame": [0, 68, 1000, 99999], "children": [)";
        made += 5;  // window, toolbar, button, scroll area, outline
        const int rows = (budget - 5) / 3;
        for (int r = 0; r < rows; ++r) {
            const std::string y = std::to_string(68 + 22 * r);
            text += (r ? "," : "") + std::string(R"({"role": "AXRow", "frame": [0, )") + y +
                    R"(, 1000, 22], "children": [{"role": "AXCell", "frame": [0, )" + y +
                    R"(, 1000, 22], "children": [{"role": "AXStaticText", "value": "Item )" + std::to_string(r) +
                    R"(", "frame": [20, )" + y + R"(, 400, 20]}]}]})";
            made += 3;
        }
        text += "]}]}]}";
    }
    text += "]}]}";
    return text;
}

void load(benchmark::State& state, const std::string& text) {
    int64_t peak = 0;
    int64_t retained = 0;
    for (auto _ : state) {
        const int64_t baseline = liveBytes.load();
        peakBytes = baseline;
        auto desktop = corvane::SimulatedDesktop::fromSceneText(text, "bench");
        benchmark::DoNotOptimize(desktop.get());
        peak = std::max(peak, peakBytes.load() - baseline);
        retained = liveBytes.load() - baseline;
    }
    state.counters["peakHeapMiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["retainedMiB"] = static_cast<double>(retained) / (1024.0 * 1024.0);
    state.counters["sceneKiB"] = static_cast<double>(text.size()) / 1024.0;
}

void BM_LoadDefaultScene(benchmark::State& state) { load(state, std::string(corvane::embeddedDefaultScene())); }
BENCHMARK(BM_LoadDefaultScene)->Unit(benchmark::kMillisecond);

void BM_LoadGeneratedScene20000(benchmark::State& state) { load(state, generatedScene(20000)); }
BENCHMARK(BM_LoadGeneratedScene20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
