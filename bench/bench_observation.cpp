// Cost of one observation's walk on the simulated desktop, against formatting the same tree from nodes already
// read, and the cost of carrying indexes over.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/observation/AXSnapshotReader.hpp"
#include "ComputerUseMacOS/observation/TreeRenderer.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOSCore/observation/SnapshotRenderHeuristics.hpp"
#include "ComputerUseMacOSCore/observation/StableElementIndexes.hpp"

namespace corvane {
namespace {

constexpr int32_t benchPid = 700;
constexpr int sectionCount = 3;
constexpr int leafCount = 1196;  // with the window and the sections: 1200 elements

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

/// A window of three titled sections holding buttons, texts, text fields and check boxes.
std::string benchScene() {
    nlohmann::json sections = nlohmann::json::array();
    int leaf = 0;
    for (int s = 0; s < sectionCount; ++s) {
        nlohmann::json children = nlohmann::json::array();
        const int count = leafCount / sectionCount + (s < leafCount % sectionCount ? 1 : 0);
        for (int i = 0; i < count; ++i, ++leaf) {
            const double y = 40 + (leaf % 40) * 20;
            nlohmann::json e = {{"frame", {20 + s * 300, y, 280, 18}}};
            switch (leaf % 4) {
                case 0: e.update({{"role", "AXButton"}, {"title", "Button " + std::to_string(leaf)}}); break;
                case 1: e.update({{"role", "AXStaticText"}, {"value", "Label number " + std::to_string(leaf)}}); break;
                case 2:
                    e.update({{"role", "AXTextField"}, {"value", "field " + std::to_string(leaf)},
                              {"placeholder", "Type here"}, {"settable", {"AXValue"}}});
                    break;
                default: e.update({{"role", "AXCheckBox"}, {"title", "Option " + std::to_string(leaf)}, {"value", 1}}); break;
            }
            children.push_back(std::move(e));
        }
        sections.push_back({{"role", "AXGroup"}, {"title", "Section " + std::to_string(s)},
                            {"frame", {20 + s * 300, 30, 280, 860}}, {"children", std::move(children)}});
    }
    const nlohmann::json scene = {
        {"applications",
         {{{"pid", benchPid},
           {"name", "Bench"},
           {"bundleId", "org.example.bench"},
           {"active", true},
           {"windows",
            {{{"id", "bench.main"}, {"title", "Bench"}, {"windowNumber", 9001}, {"frame", {0, 0, 1200, 900}},
              {"children", std::move(sections)}}}}}}},
    };
    return scene.dump();
}

struct Fixture {
    std::unique_ptr<SimulatedDesktop> desktop = SimulatedDesktop::fromSceneText(benchScene(), "bench");
    Platform platform = desktop->platform();
    CountingAccessibility counting{platform.accessibility};
    AXElement window;

    Fixture() {
        AXValue windows;
        platform.accessibility.copyAttributeValue(platform.accessibility.createApplication(benchPid), "AXWindows",
                                                  windows);
        const auto* list = windows.get<AXValue::Array>();
        if (!list || list->empty() || !list->front().is<AXElement>()) throw std::runtime_error("bench scene has no window");
        window = *list->front().get<AXElement>();
    }

    std::unique_ptr<TreeRenderer> walk() {
        auto renderer = std::make_unique<TreeRenderer>(counting, platform.clock, CGRect{{0, 0}, {1200, 900}},
                                                       std::nullopt, false);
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

/// The nodes of the same tree, read once through a reader, with their depths: what formatting alone needs.
std::vector<std::pair<int, SnapshotRenderNode>> readNodes(Fixture& fixture) {
    AXSnapshotReader reader(fixture.platform.accessibility, fixture.platform.clock);
    std::vector<std::pair<int, SnapshotRenderNode>> nodes;
    std::vector<std::pair<AXElement, int>> stack = {{fixture.window, 0}};
    while (!stack.empty()) {
        auto [element, depth] = stack.back();
        stack.pop_back();
        SnapshotRenderNode node;
        node.role = reader.stringAttribute(element, "AXRole").value_or("AXUnknown");
        node.roleDescription = reader.stringAttribute(element, "AXRoleDescription");
        node.title = reader.stringAttribute(element, "AXTitle");
        node.label = reader.stringAttribute(element, "AXDescription");
        node.value = reader.stringAttribute(element, "AXValue");
        node.placeholder = reader.stringAttribute(element, "AXPlaceholderValue");
        node.rawActions = reader.actions(element);
        node.traits = reader.traitsFor(element, node.role);
        const auto children = reader.elementsAttribute(element, "AXChildren").value_or(std::vector<AXElement>{});
        node.childCount = static_cast<int>(children.size());
        nodes.emplace_back(depth, std::move(node));
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    return nodes;
}

void BM_RenderFromReadNodes1200Elements(benchmark::State& state) {
    Fixture fixture;
    const auto nodes = readNodes(fixture);
    for (auto _ : state) {
        std::vector<std::string> lines;
        std::vector<std::string> signatures;
        lines.reserve(nodes.size());
        int index = 0;
        for (const auto& [depth, node] : nodes) {
            if (SnapshotRenderHeuristics::shouldElide(node)) continue;
            lines.push_back(std::string(static_cast<size_t>(depth), '\t') + SnapshotRenderHeuristics::line(index++, node));
            std::string signature = node.role;
            for (const auto& action : SnapshotRenderHeuristics::meaningfulActions(node.rawActions, node.role)) signature += action;
            signatures.push_back(std::move(signature));
            benchmark::DoNotOptimize(SnapshotRenderHeuristics::shouldSuppressChildren(node));
        }
        benchmark::DoNotOptimize(lines.data());
        benchmark::DoNotOptimize(signatures.data());
    }
    state.counters["records"] = static_cast<double>(nodes.size());
    state.counters["timePerElement"] =
        benchmark::Counter(static_cast<double>(nodes.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderFromReadNodes1200Elements)->Unit(benchmark::kMicrosecond);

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
