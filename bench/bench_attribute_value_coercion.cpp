// Operations per second of the setValue conversions: parseInteger on its plain and scientific forms and a
// failure, and the whole coercion of a request text for each type of existing value.

#include <benchmark/benchmark.h>

#include <string>

#include "ComputerUseMacOSCore/actions/AttributeValueCoercion.hpp"

using corvane::AXValue;
using corvane::AttributeValueCoercion;

// The text is parsed anew in each iteration, and the item count turns the time into parses per
// second.
static void ParseInteger(benchmark::State& state, const char* text) {
    for (auto _ : state) benchmark::DoNotOptimize(AttributeValueCoercion::parseInteger(text));
    state.SetItemsProcessed(state.iterations());
}
// The lowest 64-bit integer: its magnitude is one above the highest positive value, so it cannot
// be parsed as a positive number and then negated.
BENCHMARK_CAPTURE(ParseInteger, plain, "-9223372036854775808");
// Exactly the highest 64-bit integer, which a double cannot hold.
BENCHMARK_CAPTURE(ParseInteger, scientific, "9.223372036854775807e18");
BENCHMARK_CAPTURE(ParseInteger, fractional_fails, "1.5");

// The type of the existing value selects the conversion. The string is built before the loop, so
// its construction is not timed.
static void Coerce(benchmark::State& state, AXValue existing, const char* requested) {
    const std::string text = requested;
    for (auto _ : state) {
        AttributeValueCoercion coercion(existing, text);
        benchmark::DoNotOptimize(coercion.writeValue);
    }
    state.SetItemsProcessed(state.iterations());
}
// Spaces, an exponent and a trailing zero around the whole number 150.
BENCHMARK_CAPTURE(Coerce, integer, AXValue(int64_t{10}), " 1.50e2 ");
BENCHMARK_CAPTURE(Coerce, double, AXValue(0.5), "0.75");
BENCHMARK_CAPTURE(Coerce, boolean, AXValue(false), "TRUE");
BENCHMARK_CAPTURE(Coerce, text, AXValue(std::string("old")), "a new value for a text field");

// The two texts look alike but differ in bytes: one has a composed é, the other an e followed by a
// combining accent.
static void CompareReadback(benchmark::State& state) {
    const AttributeValueCoercion coercion(AXValue(std::string("x")), "caf\u00e9 au lait");
    const std::optional<AXValue> readback = AXValue(std::string("cafe\u0301 au lait"));
    for (auto _ : state) benchmark::DoNotOptimize(coercion.compare(readback));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CompareReadback);

BENCHMARK_MAIN();
