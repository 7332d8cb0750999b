// Cost of one observation's walk on the simulated desktop, against formatting the same tree from nodes already
// read; whole get-app-state requests on flat, deeply wrapped and long-table windows; the cost of carrying
// indexes over. Run them together: the ratios between them are what counts on a shared machine.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"
#include "ComputerUseMacOS/observation/AXSnapshotReader.hpp"
#include "ComputerUseMacOS/observation/TreeRenderer.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOSCore/observation/SnapshotRenderHeuristics.hpp"
#include "ComputerUseMacOSCore/observation/StableElementIndexes.hpp"
#include "tests/support/ObservationScenes.hpp"

namespace corvane {
namespace {

/// Forwards to the desktop and counts the calls a reader makes.
class CountingAccessibility final : public Accessibility {
public:
    explicit CountingAccessibility(Accessibility& inner) : inner_(inner) {}
    int64_t calls = 0;

    AXElement createApplication(int32_t pid) override { return inner_.createApplication(pid); }
    AXElement createSystemWide() override { return inner_.createSystemWide(); }
    AXError setMessagingTimeout(const AXElement& e, float s) override { return inner_.setMessagingTimeout(e, s); }
    AXError copyAttributeValue(const AXElement& e, const std::string& a, AXValue& v) override {
        ++calls;
        return inner_.copyAttributeValue(e, a, v);
    }
    AXError copyMultipleAttributeValues(const AXElement& e, const std::vector<std::string>& a,
                                        std::vector<AttributeAnswer>& v) override {
        ++calls;
        return inner_.copyMultipleAttributeValues(e, a, v);
    }
    AXError copyListedAttributeValues(const AXElement& e, const AttributeList& a, std::vector<AttributeAnswer>& v) override {
        ++calls;
        return inner_.copyListedAttributeValues(e, a, v);
    }
    AXError copyAttributeNames(const AXElement& e, std::vector<std::string>& n) override {
        ++calls;
        return inner_.copyAttributeNames(e, n);
    }
    AXError copyActionNames(const AXElement& e, std::vector<std::string>& n) override {
        ++calls;
        return inner_.copyActionNames(e, n);
    }
    AXError isAttributeSettable(const AXElement& e, const std::string& a, bool& s) override {
        ++calls;
        return inner_.isAttributeSettable(e, a, s);
    }
    AXError copyActionNamesAndSettable(const AXElement& e, const std::string& a, ActionsAndSettable& r) override {
        ++calls;
        return inner_.copyActionNamesAndSettable(e, a, r);
    }
    AXError setAttributeValue(const AXElement& e, const std::string& a, const AXValue& v) override {
        return inner_.setAttributeValue(e, a, v);
    }
    AXError performAction(const AXElement& e, const std::string& a) override { return inner_.performAction(e, a); }
    AXError copyElementAtPosition(const AXElement& a, CGPoint p, AXElement& e) override {
        return inner_.copyElementAtPosition(a, p, e);
    }
    AXError getPid(const AXElement& e, int32_t& p) override { return inner_.getPid(e, p); }
    bool hasGetWindow() override { return inner_.hasGetWindow(); }
    AXError getWindow(const AXElement& e, uint32_t& n) override { return inner_.getWindow(e, n); }

private:
    Accessibility& inner_;
};

struct Fixture {
    std::unique_ptr<SimulatedDesktop> desktop = SimulatedDesktop::fromSceneText(ObservationScenes::sections(), "bench");
    Platform platform = desktop->platform();
    CountingAccessibility counting{platform.accessibility};
    AXElement window;

    Fixture() {
        AXValue windows;
        platform.accessibility.copyAttributeValue(platform.accessibility.createApplication(ObservationScenes::pid), "AXWindows",
                                                  windows);
        const auto* list = windows.get<AXValue::Array>();
        if (!list || list->empty() || !list->front().is<AXElement>()) throw std::runtime_error("bench scene has no window");
        window = *list->front().get<AXElement>();
    }

    /// Kept between walks, as the snapshot cache keeps it between observations.
    TreeRenderer::Storage storage;

    std::unique_ptr<TreeRenderer> walk() {
        auto renderer = std::make_unique<TreeRenderer>(counting, platform.clock, CGRect{{0, 0}, {1200, 900}},
                                                       std::nullopt, false, &storage);
        renderer->render(window, 0, {});
        return renderer;
    }
};

void BM_WalkAndRender1200Elements(benchmark::State& state) {
    Fixture fixture;
    size_t records = 0;
    fixture.counting.calls = 0;
    int64_t walks = 0;
    for (auto _ : state) {
        auto renderer = fixture.walk();
        records = renderer->records.size();
        benchmark::DoNotOptimize(renderer->lines.data());
        ++walks;
    }
    state.counters["records"] = static_cast<double>(records);
    state.counters["seamCallsPerElement"] =
        static_cast<double>(fixture.counting.calls) / static_cast<double>(walks) / static_cast<double>(records);
    state.counters["timePerElement"] = benchmark::Counter(static_cast<double>(records) * static_cast<double>(walks),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WalkAndRender1200Elements)->Unit(benchmark::kMicrosecond);

/// The nodes of the same tree, read once through `reader` (which keeps the texts they view), with their
/// depths: what formatting alone needs.
std::vector<std::pair<int, SnapshotRenderNode>> readNodes(Fixture& fixture, AXSnapshotReader& reader) {
    std::vector<std::pair<int, SnapshotRenderNode>> nodes;
    std::vector<std::pair<AXElement, int>> stack = {{fixture.window, 0}};
    while (!stack.empty()) {
        auto [element, depth] = stack.back();
        stack.pop_back();
        auto text = [&](std::string_view name) -> std::optional<std::string_view> {
            const AXValue* value = reader.copyAttribute(element, name);
            return value ? AXValueText::textView(*value) : std::nullopt;
        };
        SnapshotRenderNode node;
        node.role = text("AXRole").value_or("AXUnknown");
        node.roleDescription = text("AXRoleDescription");
        node.title = text("AXTitle");
        node.label = text("AXDescription");
        node.value = text("AXValue");
        node.placeholder = text("AXPlaceholderValue");
        node.rawActions = reader.actions(element);
        node.traits = reader.traitsFor(element, node.role);
        const auto children = reader.elementsAttribute(element, "AXChildren").value_or(std::vector<AXElement>{});
        node.childCount = static_cast<int>(children.size());
        nodes.emplace_back(depth, std::move(node));
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    return nodes;
}

/// Formatting alone: the lines and signatures of nodes already read, as the walk builds them.
void formatNodes(const std::vector<std::pair<int, SnapshotRenderNode>>& nodes) {
    std::vector<std::string> lines;
    std::vector<std::string> signatures;
    lines.reserve(nodes.size());
    int index = 0;
    for (const auto& [depth, node] : nodes) {
        if (SnapshotRenderHeuristics::shouldElide(node)) continue;
        lines.push_back(std::string(static_cast<size_t>(depth), '\t') + SnapshotRenderHeuristics::line(index++, node));
        std::string signature(node.role);
        for (const auto& action : SnapshotRenderHeuristics::meaningfulActions(node.rawActions, node.role)) signature += action;
        signatures.push_back(std::move(signature));
        benchmark::DoNotOptimize(SnapshotRenderHeuristics::shouldSuppressChildren(node));
    }
    benchmark::DoNotOptimize(lines.data());
    benchmark::DoNotOptimize(signatures.data());
}

void BM_RenderFromReadNodes1200Elements(benchmark::State& state) {
    Fixture fixture;
    AXSnapshotReader reader(fixture.platform.accessibility, fixture.platform.clock);
    const auto nodes = readNodes(fixture, reader);
    for (auto _ : state) formatNodes(nodes);
    state.counters["records"] = static_cast<double>(nodes.size());
    state.counters["timePerElement"] =
        benchmark::Counter(static_cast<double>(nodes.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderFromReadNodes1200Elements)->Unit(benchmark::kMicrosecond);

/// The two above in turns, each timed on its own: in every iteration a block of walks then a block of
/// formattings of the same size (the argument). A shared machine whose speed changes between two benchmarks run
/// apart changes both sides here alike, so the ratio holds still. With blocks of one, each side finds its data
/// displaced by the other (formatting here takes 10-15 % longer than alone), so that ratio reads lower than that
/// of the two above: it compares builds. With blocks of 25, all but the first of each block run as they do alone,
/// a fraction of a second apart: the closest to the two above that a changing machine allows.
void BM_WalkAgainstFormattingInTurns(benchmark::State& state) {
    Fixture fixture;
    AXSnapshotReader reader(fixture.platform.accessibility, fixture.platform.clock);
    const auto nodes = readNodes(fixture, reader);
    const auto block = static_cast<int>(state.range(0));
    std::vector<double> ratios;
    double walking = 0;
    double formatting = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < block; ++i) benchmark::DoNotOptimize(fixture.walk()->lines.data());
        const auto walked = std::chrono::steady_clock::now();
        for (int i = 0; i < block; ++i) formatNodes(nodes);
        const auto formatted = std::chrono::steady_clock::now();
        const double walk = std::chrono::duration<double, std::micro>(walked - started).count() / block;
        const double format = std::chrono::duration<double, std::micro>(formatted - walked).count() / block;
        walking += walk;
        formatting += format;
        ratios.push_back(walk / format);
    }
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
    state.counters["walk_us"] = walking / static_cast<double>(state.iterations());
    state.counters["formatting_us"] = formatting / static_cast<double>(state.iterations());
    state.counters["ratio"] = walking / formatting;
    state.counters["ratio_p50"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_WalkAgainstFormattingInTurns)->Arg(1)->Arg(25)->Unit(benchmark::kMicrosecond);

/// getAppState without a screenshot through the provider, as an agent's request runs after decoding; the
/// median of the iterations' wall times is reported as p50_ms.
void getAppStateOn(benchmark::State& state, const std::string& scene) {
    auto desktop = SimulatedDesktop::fromSceneText(scene, "bench");
    Provider provider(desktop->platform());
    const Params params = [] {
        Params p;
        p.emplace("app", JSONValue::string("Bench"));
        p.emplace("noScreenshot", JSONValue::boolean(true));
        return p;
    }();
    std::vector<double> samples;
    size_t elements = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        nlohmann::json result = provider.handle("getAppState", params);
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        elements = result["snapshot"]["elementCount"].get<size_t>();
        benchmark::DoNotOptimize(result);
    }
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2), samples.end());
    state.counters["p50_ms"] = samples[samples.size() / 2];
    state.counters["records"] = static_cast<double>(elements);
}

void BM_GetAppStateFlat1198Buttons(benchmark::State& state) { getAppStateOn(state, ObservationScenes::wrappedButtons(0)); }
BENCHMARK(BM_GetAppStateFlat1198Buttons)->Unit(benchmark::kMillisecond);
void BM_GetAppStateUnder30Wrappers(benchmark::State& state) { getAppStateOn(state, ObservationScenes::wrappedButtons(30)); }
BENCHMARK(BM_GetAppStateUnder30Wrappers)->Unit(benchmark::kMillisecond);
void BM_GetAppStateUnder60Wrappers(benchmark::State& state) { getAppStateOn(state, ObservationScenes::wrappedButtons(60)); }
BENCHMARK(BM_GetAppStateUnder60Wrappers)->Unit(benchmark::kMillisecond);
void BM_GetAppStateChainOf1000Groups(benchmark::State& state) { getAppStateOn(state, ObservationScenes::groupChain(1000)); }
BENCHMARK(BM_GetAppStateChainOf1000Groups)->Unit(benchmark::kMillisecond);
void BM_GetAppStateTableOf6666Rows(benchmark::State& state) { getAppStateOn(state, ObservationScenes::longTable(6666, 3000)); }
BENCHMARK(BM_GetAppStateTableOf6666Rows)->Unit(benchmark::kMillisecond);

void BM_AssignStableIndexes1200(benchmark::State& state) {
    std::vector<uint64_t> current;
    std::vector<std::pair<uint64_t, int>> previous;
    for (int i = 0; i < 1200; ++i) {
        current.push_back(static_cast<uint64_t>(i) * 7919u);
        // A tenth of the elements are new; the rest were seen before, in another order.
        if (i % 10 != 0) previous.emplace_back(static_cast<uint64_t>(i) * 7919u, 1199 - i);
    }
    for (auto _ : state) {
        auto assignment = StableElementIndexes::assign(current, previous, 1200);
        benchmark::DoNotOptimize(assignment.indexes.data());
    }
}
BENCHMARK(BM_AssignStableIndexes1200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
