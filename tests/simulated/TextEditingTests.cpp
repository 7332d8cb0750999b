#include <gtest/gtest.h>

#include <string>

#include "ComputerUseMacOS/platform/simulated/TextEditing.hpp"

namespace corvane::simulated {
namespace {

using TextEditing::TextCursor;

// "a", then a character beyond the basic plane (two UTF-16 units, four bytes), "é" (one unit, two bytes), "b".
const std::string mixed = "a\U0001F600\u00e9b";

enum class Op { insertX, backspace, forwardDelete, left, right };

struct Outcome {
    std::string text;
    AXRange caret;
};

Outcome apply(std::string text, TextCursor& cursor, AXRange selection, Op op) {
    AXRange caret;
    switch (op) {
        case Op::insertX: caret = TextEditing::replace(text, cursor, selection, "x"); break;
        case Op::backspace: caret = TextEditing::erase(text, cursor, selection, false); break;
        case Op::forwardDelete: caret = TextEditing::erase(text, cursor, selection, true); break;
        case Op::left: caret = TextEditing::moveCaret(text, cursor, selection, -1); break;
        case Op::right: caret = TextEditing::moveCaret(text, cursor, selection, 1); break;
    }
    return {text, caret};
}

TEST(TextEditing, EditsCountUTF16UnitsAndNeverSplitACharacter) {
    const struct {
        AXRange selection;
        Op op;
        const char* text;
        int64_t caret;
    } cases[] = {
        {{1, 0}, Op::insertX, "ax\U0001F600\u00e9b", 2},
        {{2, 0}, Op::insertX, "ax\U0001F600\u00e9b", 2},  // between the halves: before the character
        {{2, 1}, Op::insertX, "ax\u00e9b", 2},             // half of it selected: all of it replaced
        {{1, 3}, Op::insertX, "axb", 2},
        {{0, 99}, Op::insertX, "x", 1},                    // a selection past the end is clamped
        {{99, 0}, Op::insertX, "a\U0001F600\u00e9bx", 6},
        {{3, 0}, Op::backspace, "a\u00e9b", 1},            // the whole pair goes
        {{2, 0}, Op::backspace, "a\u00e9b", 1},
        {{0, 0}, Op::backspace, "a\U0001F600\u00e9b", 0},
        {{1, 0}, Op::forwardDelete, "a\u00e9b", 1},
        {{5, 0}, Op::forwardDelete, "a\U0001F600\u00e9b", 5},
        {{1, 2}, Op::backspace, "a\u00e9b", 1},
        {{1, 0}, Op::right, "a\U0001F600\u00e9b", 3},
        {{3, 0}, Op::left, "a\U0001F600\u00e9b", 1},
        {{2, 0}, Op::left, "a\U0001F600\u00e9b", 1},
        {{2, 0}, Op::right, "a\U0001F600\u00e9b", 3},
        {{5, 0}, Op::right, "a\U0001F600\u00e9b", 5},
        {{1, 2}, Op::left, "a\U0001F600\u00e9b", 1},
        {{1, 2}, Op::right, "a\U0001F600\u00e9b", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selection.location << "+" << c.selection.length << " op "
                                        << static_cast<int>(c.op));
        TextCursor cursor;
        const Outcome outcome = apply(mixed, cursor, c.selection, c.op);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(outcome.caret, (AXRange{c.caret, 0}));
    }
    TextCursor cursor;
    EXPECT_EQ(TextEditing::utf16Length(mixed, cursor), 5);
    EXPECT_EQ(TextEditing::selected(mixed, cursor, {2, 2}), "\U0001F600\u00e9");
}

TEST(TextEditing, ACursorKeptFromEditToEditGivesWhatAFreshOneGives) {
    // Edits far from, near and at the kept position, in a text long enough for the nearest start to matter.
    std::string kept;
    for (int i = 0; i < 40; ++i) kept += "w\U0001F600\u00e9";
    TextCursor cursor;
    const struct {
        AXRange selection;
        Op op;
    } steps[] = {
        {{200, 0}, Op::insertX}, {{201, 0}, Op::insertX}, {{3, 0}, Op::backspace}, {{120, 0}, Op::right},
        {{121, 4}, Op::insertX}, {{119, 0}, Op::forwardDelete}, {{150, 0}, Op::left}, {{0, 0}, Op::insertX},
        {{157, 0}, Op::backspace}, {{80, 3}, Op::backspace}, {{999, 0}, Op::insertX}, {{160, 0}, Op::insertX},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.selection.location);
        TextCursor fresh;
        const Outcome expected = apply(kept, fresh, step.selection, step.op);
        if (step.op == Op::left || step.op == Op::right) {
            // A caret move leaves the text where it is, so the cursor keeps answering for it.
            const AXRange caret = step.op == Op::left ? TextEditing::moveCaret(kept, cursor, step.selection, -1)
                                                      : TextEditing::moveCaret(kept, cursor, step.selection, 1);
            EXPECT_EQ(caret, expected.caret);
            continue;
        }
        const AXRange caret = step.op == Op::insertX         ? TextEditing::replace(kept, cursor, step.selection, "x")
                              : step.op == Op::backspace     ? TextEditing::erase(kept, cursor, step.selection, false)
                                                             : TextEditing::erase(kept, cursor, step.selection, true);
        EXPECT_EQ(kept, expected.text);
        EXPECT_EQ(caret, expected.caret);
        TextCursor recount;
        EXPECT_EQ(TextEditing::utf16Length(kept, cursor), TextEditing::utf16Length(kept, recount));
    }
}

}  // namespace
}  // namespace corvane::simulated
