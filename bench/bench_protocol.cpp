// Request decoding and response encoding, the two ends of every request. Throughput in bytes of the line.
#include <benchmark/benchmark.h>

#include <string>

#include "ComputerUseMacOS/protocol/Request.hpp"
#include "ComputerUseMacOS/protocol/Response.hpp"

namespace {

using namespace corvane;

const std::string typicalRequestLine =
    R"({"id":1842,"method":"click","token":"3f9c2a7e-5b1d-4c8e-9a6f-0d2e7b4c1a93",)"
    R"("params":{"app":"org.example.scribe","windowId":1001,"elementIndex":27,"mouseButton":"left",)"
    R"("clickCount":1,"restoreWindow":false,"session":"agent-7","worktree":"/Users/me/src/project"}})";

/// About 100 kB of tree text: indexed lines with roles, titles, values and frames, a little non-ASCII.
std::string treeText() {
    std::string text;
    for (int i = 0; text.size() < 100 * 1024; ++i) {
        text += std::string(static_cast<size_t>(i % 6) * 2, ' ') + std::to_string(i) +
                " button \"Save draft \u2014 caf\u00e9\" (enabled) value: \"C:\\\\notes\\\\list.txt\" frame: {x: " +
                std::to_string(i % 900) + ", y: " + std::to_string(i % 640) + ", w: 120, h: 24}\n";
    }
    return text;
}

/// A Base64 alphabet string of 1.2 MB, as a screenshot carries.
std::string base64Png() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string data(1200 * 1024, 'A');
    uint32_t state = 12345;
    for (char& c : data) {
        state = state * 1664525u + 1013904223u;
        c = alphabet[state >> 26];
    }
    return data;
}

nlohmann::json getAppStateResponse() {
    nlohmann::json result = {
        {"app", {{"name", "Scribe"}, {"bundleId", "org.example.scribe"}, {"pid", 501}}},
        {"window", {{"id", 1001}, {"title", "Groceries"}, {"frame", {80.0, 60.0, 900.0, 640.0}}}},
        {"treeText", treeText()},
        {"screenshot", {{"status", "captured"}, {"pngBase64", base64Png()}, {"width", 1280}, {"height", 910},
                        {"scale", 2.0}}},
    };
    return successResponse(7, std::move(result));
}

void BM_DecodeRequest(benchmark::State& state) {
    for (auto _ : state) {
        auto request = Request::decode(typicalRequestLine);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * typicalRequestLine.size()));
}
BENCHMARK(BM_DecodeRequest);

void BM_EncodeGetAppStateResponse(benchmark::State& state) {
    const nlohmann::json response = getAppStateResponse();
    size_t bytes = 0;
    for (auto _ : state) {
        auto line = encodeResponse(response);
        bytes = line->size();
        benchmark::DoNotOptimize(line);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeGetAppStateResponse)->Unit(benchmark::kMillisecond);

// Baseline in the same run: the JSON library's own serialisation of the same document, without our checks.
void BM_BaselineLibraryDump(benchmark::State& state) {
    const nlohmann::json response = getAppStateResponse();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string line = response.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        bytes = line.size();
        benchmark::DoNotOptimize(line);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BaselineLibraryDump)->Unit(benchmark::kMillisecond);

// Baseline: copying the same number of bytes, the floor for any encoder that produces a new string.
void BM_BaselineCopy(benchmark::State& state) {
    const std::string source = *encodeResponse(getAppStateResponse());
    for (auto _ : state) {
        std::string copy = source;
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_BaselineCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
