// How fast a text becomes key events: one key down and up per character (grapheme cluster), each carrying the
// character's UTF-16 units. 10,000 characters of mixed scripts and emoji; reports characters (and so event
// pairs) per second.

#include <benchmark/benchmark.h>

#include <string>

#include "ComputerUseMacOSCore/input/BackgroundInputTransport.hpp"

using namespace corvane;

namespace {

std::string mixedText(int characters) {
    // Latin with accents, Greek, Cyrillic, Chinese, Arabic, Devanagari, a flag, a family and a toned hand.
    static const char* pieces[] = {"a", "é", "e\u0301", "λ", "ж", "中", "文", "ع", "न", "\U0001F1EB\U0001F1F7",
                                   "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F44B\U0001F3FD", " "};
    std::string text;
    for (int i = 0; i < characters; ++i) text += pieces[i % std::size(pieces)];
    return text;
}

void textEvents(benchmark::State& state) {
    const std::string text = mixedText(10'000);
    const BackgroundInputTransport::KeyboardEventFactory create = [](uint16_t keyCode, bool keyDown) {
        SyntheticEvent event;
        event.type = keyDown ? CGEventType::keyDown : CGEventType::keyUp;
        event.keyCode = keyCode;
        return std::optional<SyntheticEvent>(std::move(event));
    };
    size_t events = 0;
    for (auto _ : state) {
        const std::vector<SyntheticEvent> made = BackgroundInputTransport::textEvents(text, create);
        events += made.size();
        benchmark::DoNotOptimize(made.data());
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["characters/s"] = benchmark::Counter(static_cast<double>(events / 2), benchmark::Counter::kIsRate);
}
BENCHMARK(textEvents)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
