// Drawing a simulated window: the default desktop's largest window at 2x with the current renderer (Cairo and
// Pango, text included) against the earlier wireframe in the same run, next to what encoding that image as the
// bounded PNG costs, and the whole getAppState with and without a screenshot. The drawing should cost no more
// than the encoding it feeds.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "ComputerUseMacOS/capture/BoundedPng.hpp"
#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/platform/simulated/SceneLoader.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/platform/simulated/WindowList.hpp"
#include "ComputerUseMacOS/platform/simulated/WindowRenderer.hpp"
#include "WireframeRenderer.hpp"

namespace corvane {
namespace {

const simulated::DesktopState& defaultDesktop() {
    static const simulated::LoadedScene scene = simulated::loadScene(embeddedDefaultScene(), "default");
    return scene.state;
}

/// The on-screen window with the largest area; its screen is at 2x.
uint32_t largestWindow() {
    const auto& state = defaultDesktop();
    uint32_t largest = 0;
    double area = 0;
    for (const auto& window : state.windowList) {
        const auto bounds = simulated::WindowList::bounds(state, window);
        if (bounds && simulated::WindowList::isOnScreen(state, window) && bounds->width() * bounds->height() > area) {
            area = bounds->width() * bounds->height();
            largest = window.number;
        }
    }
    return largest;
}

Bitmap drawn(std::optional<Bitmap> image) {
    if (!image) throw std::runtime_error("the window did not render");
    return std::move(*image);
}

void setLabel(benchmark::State& state, const Bitmap& image) {
    state.SetLabel(std::to_string(image.width) + "x" + std::to_string(image.height));
}

void renderWireframe(benchmark::State& state) {
    const simulated::WireframeRenderer renderer(defaultDesktop());
    const uint32_t window = largestWindow();
    for (auto _ : state) benchmark::DoNotOptimize(renderer.render(window, std::nullopt));
    setLabel(state, drawn(renderer.render(window, std::nullopt)));
}
BENCHMARK(renderWireframe)->Unit(benchmark::kMillisecond);

void renderWithText(benchmark::State& state) {
    const simulated::WindowRenderer renderer(defaultDesktop(), 0);
    const uint32_t window = largestWindow();
    for (auto _ : state) benchmark::DoNotOptimize(renderer.render(window, std::nullopt));
    setLabel(state, drawn(renderer.render(window, std::nullopt)));
}
BENCHMARK(renderWithText)->Unit(benchmark::kMillisecond);

void encodeTheRenderedImage(benchmark::State& state) {
    const Bitmap image = drawn(simulated::WindowRenderer(defaultDesktop(), 0).render(largestWindow(), std::nullopt));
    for (auto _ : state) benchmark::DoNotOptimize(boundedPngData(image));
    const auto png = boundedPngData(image);
    state.SetLabel(std::to_string(png->width) + "x" + std::to_string(png->height) + ", " +
                   std::to_string(png->data.size()) + " bytes");
}
BENCHMARK(encodeTheRenderedImage)->Unit(benchmark::kMillisecond);

void getAppState(benchmark::State& state, bool screenshot) {
    auto desktop = SimulatedDesktop::fromSceneText(embeddedDefaultScene(), "default");
    Provider provider(desktop->platform());
    const Params params{{"app", JSONValue::string("Chrome")}, {"noScreenshot", JSONValue::boolean(!screenshot)}};
    for (auto _ : state) benchmark::DoNotOptimize(provider.handle("getAppState", params));
}
BENCHMARK_CAPTURE(getAppState, withoutScreenshot, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(getAppState, withScreenshot, true)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
