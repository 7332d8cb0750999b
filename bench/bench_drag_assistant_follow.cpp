// One tick of the drag assistant following the System Settings window, with 100 windows on screen: the
// Settings window at the back, partly covered, so the walk reads every entry and tests coverage against all the
// windows in front of it. The tick's remaining work is one move of the panel, which the display server does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ComputerUseMacOS/permissions/PermissionSeam.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOSCore/permissions/DragAssistantFollowTick.hpp"
#include "ComputerUseMacOSCore/permissions/SystemSettingsWindowState.hpp"

namespace {

using namespace corvane;

constexpr int windowCount = 100;

/// 99 small editor windows in front, tiled over the screen, and the Settings window behind them all.
std::string hundredWindowScene() {
    std::string windows;
    for (int index = 0; index < windowCount - 1; ++index) {
        const int x = (index % 11) * 110, y = 30 + (index / 11) * 80;
        if (!windows.empty()) windows += ",";
        windows += R"({"id": "w)" + std::to_string(index) + R"(", "title": "Note )" + std::to_string(index) +
                   R"(", "windowNumber": )" + std::to_string(1000 + index) + R"(, "frame": [)" + std::to_string(x) +
                   ", " + std::to_string(y) + R"(, 100, 60], "open": true})";
    }
    return R"({
  "screens": [{"frame": [0, 0, 1280, 800], "visibleFrame": [0, 25, 1280, 775]}],
  "applications": [
    {"pid": 901, "name": "Editor", "bundleId": "org.example.editor", "active": true, "windows": [)" +
           windows + R"(]},
    {"pid": 900, "name": "System Settings", "bundleId": "com.apple.SystemSettings",
     "windows": [{"id": "settings", "title": "Privacy & Security", "windowNumber": 90,
                  "frame": [300, 120, 700, 520], "open": true}]}
  ]
})";
}

/// What the tick reads through the seam and decides, as the assistant does it every 0.35 s.
void BM_FollowTick_100Windows(benchmark::State& state) {
    auto desktop = SimulatedDesktop::fromSceneText(hundredWindowScene(), "hundred windows");
    Platform platform = desktop->platform();
    const DragAssistantFollowTick::Situation situation{false, true, true, true};
    const auto entries = settingsWindowListEntries(platform.windowServer);
    const auto found = SystemSettingsWindowState::find(entries, displayLayout(platform.capture));
    if (!entries || entries->size() != windowCount || !found || !found->visible) {
        state.SkipWithError("the scene does not list 100 windows with a visible Settings window");
        return;
    }
    for (auto _ : state) {
        const auto settings = SystemSettingsWindowState::find(settingsWindowListEntries(platform.windowServer),
                                                              displayLayout(platform.capture));
        benchmark::DoNotOptimize(DragAssistantFollowTick::decide(situation, settings));
    }
}
BENCHMARK(BM_FollowTick_100Windows)->Unit(benchmark::kMicrosecond);

/// The decision alone over an already read list: what the tick costs beyond reading the window server.
void BM_FollowTickDecision_100Windows(benchmark::State& state) {
    auto desktop = SimulatedDesktop::fromSceneText(hundredWindowScene(), "hundred windows");
    Platform platform = desktop->platform();
    const auto entries = settingsWindowListEntries(platform.windowServer);
    const DisplayLayout layout = displayLayout(platform.capture);
    const DragAssistantFollowTick::Situation situation{false, true, true, true};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            DragAssistantFollowTick::decide(situation, SystemSettingsWindowState::find(entries, layout)));
    }
}
BENCHMARK(BM_FollowTickDecision_100Windows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
