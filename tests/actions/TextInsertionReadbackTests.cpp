/*
 * Checks the two halves of verifying typed text: predicting the value a field should hold after an
 * insertion, and polling the field until it shows that value, stops changing or runs out of time.
 * The prediction is tested as a table of inputs and results. The polling runs against scripted
 * reads and a clock that moves only when the code sleeps, so the time limits can be measured
 * without real waiting.
 */
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>

#include "ComputerUseMacOSCore/actions/TextInsertionReadback.hpp"

namespace corvane {
namespace {

using Selection = TextInsertionReadback::Selection;
using Outcome = TextInsertionReadback::Outcome;

TEST(TextInsertionReadback, ExpectedValue) {
    const std::string face = "\U0001F600";  // two UTF-16 units
    // An empty expected value means no prediction is made. Selection holds a start and an end, not
    // a length: {6, 11} covers the five units of "world". In "a" plus the emoji, the emoji takes
    // units 1 and 2, so position 3 lies after it and position 2 falls between its halves.
    const struct {
        const char* what;
        std::string current;
        std::optional<Selection> selection;
        std::string text;
        std::optional<std::string> expected;
    } cases[] = {
        {"caret at the end", "Hello", Selection{5, 5}, " you", "Hello you"},
        {"a selection", "Hello world", Selection{6, 11}, "there", "Hello there"},
        {"positions count UTF-16 units", "a" + face + "b", Selection{3, 3}, "c", "a" + face + "cb"},
        {"an empty field without a range", "", std::nullopt, "new", "new"},
        {"a non-empty field without a range", "old", std::nullopt, "new", std::nullopt},
        {"a selection splitting a surrogate pair", "a" + face, Selection{2, 3}, "x", std::nullopt},
        {"a selection beyond the value", "abc", Selection{1, 4}, "x", std::nullopt},
        {"a negative location", "abc", Selection{-1, 1}, "x", std::nullopt},
        {"a tab", "", Selection{0, 0}, "a\tb", std::nullopt},
        {"a line feed", "", Selection{0, 0}, "a\nb", std::nullopt},
        {"a format character (Cf)", "", Selection{0, 0}, "a\u200Bb", std::nullopt},
        {"no visible change: a no-break space for a space", "a\u00A0b", Selection{1, 2}, " ", std::nullopt},
        {"no-break spaces replaced by a letter", "\u00A0\u00A0", Selection{0, 2}, "x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TextInsertionReadback::expectedValue(c.current, c.selection, c.text), c.expected);
    }
}

/// A field read every `interval` on a clock that sleeping advances: the scripted values are taken one per
/// read, the last one repeating.
struct ScriptedField {
    std::deque<std::optional<std::string>> values;
    // Starts away from zero, so elapsed time has to be computed as a difference; the checks below
    // subtract the 100.
    double clock = 100;
    int reads = 0;

    Outcome settle(const std::string& expected) {
        // The numbers are the quiet period, the overall cap and the pause between reads, in
        // seconds.
        return TextInsertionReadback::settle(
            expected, 0.5, 2.0, 0.025, [this] { return clock; }, [this](double seconds) { clock += seconds; },
            [this] {
                ++reads;
                std::optional<std::string> value = values.front();
                // The last value stays in the queue, so front() remains valid for any number of
                // reads as long as the script starts with at least one entry.
                if (values.size() > 1) values.pop_front();
                return value;
            });
    }
};

TEST(TextInsertionReadback, SettleEndsAtTheFirstMatchOrAfterQuietOrCap) {
    ScriptedField matches{{"", "h", "hello"}};
    EXPECT_EQ(matches.settle("hello"), Outcome::landed);
    EXPECT_EQ(matches.reads, 3);

    ScriptedField composed{{"e\u0301"}};  // canonically the same as é
    EXPECT_EQ(composed.settle("\u00E9"), Outcome::landed);

    ScriptedField wrong{{"HELLO"}};
    // The value never changes, so the quiet period runs from the start; the tolerance of 0.03
    // allows for one extra pause of 0.025.
    EXPECT_EQ(wrong.settle("hello"), Outcome::mismatch);
    EXPECT_NEAR(wrong.clock - 100, 0.5, 0.03) << "quiet for 0.5 s";

    ScriptedField late{{"h", "h", "h", "he", "HELLO"}};  // each change starts a new quiet period
    EXPECT_EQ(late.settle("hello"), Outcome::mismatch);
    // The fifth read, the last change, comes after four pauses: 4 x 0.025 = 0.1, and the quiet
    // period of 0.5 starts there.
    EXPECT_NEAR(late.clock - 100, 0.1 + 0.5, 0.03);

    ScriptedField changing;
    // Neighbouring lengths always differ, also from 6 back to 0, so no quiet period completes. The
    // cap is reached after about 2.0 / 0.025 = 80 reads, well within the 200 values.
    for (int i = 0; i < 200; ++i) changing.values.push_back(std::string(static_cast<size_t>(i % 7), 'x'));
    EXPECT_EQ(changing.settle("hello"), Outcome::undetermined);
    EXPECT_NEAR(changing.clock - 100, 2.0, 0.03) << "capped at 2 s";

    // A field that stops being readable gives no verdict, even though an earlier read succeeded.
    ScriptedField unreadable{{"h", std::nullopt}};
    EXPECT_EQ(unreadable.settle("hello"), Outcome::undetermined);
    ScriptedField never{{std::nullopt}};
    EXPECT_EQ(never.settle("hello"), Outcome::undetermined);
    // The clock has not moved, so the failed first read ended the wait without a single sleep.
    EXPECT_EQ(never.clock, 100);
}

}  // namespace
}  // namespace corvane
