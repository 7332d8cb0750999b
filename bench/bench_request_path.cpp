// CPU cost of one request on the connection thread, without the socket: decoding the line, authentication
// and dispatch, and encoding the response line. The round-trip tool (bench_transport) adds the socket.

#include <benchmark/benchmark.h>

#include <mutex>

#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/protocol/Request.hpp"
#include "ComputerUseMacOS/protocol/Response.hpp"
#include "ComputerUseMacOS/transport/RequestHandling.hpp"
#include "ComputerUseMacOSCore/transport/LineReader.hpp"

namespace {

using namespace corvane;

// The token here must equal expectedToken below, and the line must stay decodable, because
// handshakeRequestPath dereferences the decoded request directly.
const std::string line = R"({"id":12345,"method":"handshake","token":"bench-token-0123456789abcdef"})";
const std::optional<std::string> expectedToken = "bench-token-0123456789abcdef";

struct Fixture {
    // Declared before provider, which is initialised from its platform; members are destroyed in
    // reverse order, so the provider goes first.
    std::unique_ptr<SimulatedDesktop> backend = SimulatedDesktop::fromSceneText(embeddedDefaultScene(), "default");
    Provider provider{backend->platform()};
    std::mutex lock;
};

// Times all three stages together; the fixture is built before the loop, so scene parsing is not
// counted.
void handshakeRequestPath(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        auto request = Request::decode(line);
        auto response = handleRequest(fixture.provider, fixture.lock, *request, expectedToken, true, [] {});
        auto encoded = encodeResponse(response);
        // Keeps the compiler from discarding the otherwise unused result.
        benchmark::DoNotOptimize(encoded);
    }
}
BENCHMARK(handshakeRequestPath);

void decodeOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Request::decode(line));
}
BENCHMARK(decodeOnly);

// Calls the provider directly with empty parameters, so decoding, the token, the mutex and
// encoding stay out of the figure.
void handshakeResultOnly(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) benchmark::DoNotOptimize(fixture.provider.handle("handshake", {}));
}
BENCHMARK(handshakeResultOnly);

void encodeOnly(benchmark::State& state) {
    Fixture fixture;
    // Built once outside the loop, so only encoding is timed.
    const auto response = successResponse(1, fixture.provider.handle("handshake", {}));
    for (auto _ : state) benchmark::DoNotOptimize(encodeResponse(response));
}
BENCHMARK(encodeOnly);

// Scans the same bytes that decodeOnly parses, so the two figures compare directly.
void utf8CheckOfTheLine(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(isValidUTF8(line));
}
BENCHMARK(utf8CheckOfTheLine);

}  // namespace

BENCHMARK_MAIN();
