// Text from toolkit bridges made fit for the tree text: ill-formed UTF-8 and object replacement characters.

#include <gtest/gtest.h>

#include <string>

#include "ComputerUseMacOS/platform/native/AtspiTextConversion.hpp"

namespace corvane {
namespace {

const std::string fffd = "\xEF\xBF\xBD", fffc = "\xEF\xBF\xBC", feff = "\xEF\xBB\xBF";

TEST(AtspiTextConversion, ReplacesEachIllFormedSequenceAndKeepsWellFormedText) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + fffd + "b"},
        {"cut \xE4\xB8", "cut " + fffd},                     // a sequence cut at the end
        {"\xC3(", fffd + "("},                               // a lead byte without its continuation
        {"\x80\x80", fffd + fffd},                           // stray continuation bytes, one each
        {"\xED\xA0\x80", fffd + fffd + fffd},                // an encoded surrogate
        {"\xC0\xAF", fffd + fffd},                           // an overlong slash
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},     // past U+10FFFF
        {"keep " + fffc, "keep " + fffc},                    // valid: only the shown text drops it
    };
    for (const auto& [bytes, valid] : cases) {
        EXPECT_EQ(AtspiTextConversion::validUtf8(bytes), valid) << bytes;
    }
}

TEST(AtspiTextConversion, ShowsTextWithoutObjectReplacementCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {fffc, ""},
        {"Read " + fffc + " now", "Read  now"},
        {fffc + fffc + "tail", "tail"},
        {"bad\xFF" + fffc, "bad" + fffd},
        {"\xF0\x9F\x98\x80" + fffc, "\xF0\x9F\x98\x80"},
        {"x\xF0\x9F\x98\x80" + feff + "y", "x\xF0\x9F\x98\x80y"},  // the filler for an emoji's second unit
        {feff + "a" + feff + "\xE4\xB8\xAD" + feff, feff + "a" + feff + "\xE4\xB8\xAD" + feff},  // no filler
        {"\xF0\x9F\x98\x80" + feff + feff, "\xF0\x9F\x98\x80" + feff},  // the text's own after the filler
    };
    for (const auto& [bytes, shown] : cases) EXPECT_EQ(AtspiTextConversion::shownText(bytes), shown) << bytes;
}

TEST(AtspiTextConversion, MovesOffsetsPastRemovedCharacters) {
    const std::string text = "a" + fffc + "b" + fffc + fffc + "c";  // a, U+FFFC, b, U+FFFC, U+FFFC, c
    const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 2}, {6, 3}, {9, 6},
                                                 {-1, -1}};
    for (const auto& [characters, shown] : cases) {
        EXPECT_EQ(AtspiTextConversion::shownOffset(text, characters), shown) << characters;
    }
    // Firefox's offsets count UTF-16 units: the caret after "x😀" is at 3, the second character's end.
    const std::string astral = "x\xF0\x9F\x98\x80" + feff + "y";
    for (const auto& [units, shown] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{4, 3}}) {
        EXPECT_EQ(AtspiTextConversion::shownOffset(astral, units), shown) << units;
    }
}

TEST(AtspiTextConversion, FindsTheEditBetweenTwoTextsInCharacters) {
    using Edit = AtspiTextConversion::Edit;
    const struct {
        std::string from, to;
        Edit edit;
    } cases[] = {
        {"", "", {0, 0, ""}},
        {"", "typed", {0, 0, "typed"}},
        {"entry", "entry", {5, 5, ""}},
        {"entry", "enXtry", {2, 2, "X"}},
        {"entry", "", {0, 5, ""}},
        {"caf\xC3\xA9 au lait", "caf\xC3\xA9 noir", {5, 12, "noir"}},   // offsets count é as one character
        {"caf\xC3\xA9", "caf\xC3\xA8", {3, 4, "\xC3\xA8"}},              // é and è share their first byte
        {"a\xF0\x9F\x98\x80" "b", "a\xF0\x9F\x98\x81" "b", {1, 2, "\xF0\x9F\x98\x81"}},  // emoji share three bytes
        {"aaa", "aaaa", {3, 3, "a"}},                                         // a repeat: prefix and suffix never overlap
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE5\x9B\xBD\xE6\x96\x87", {1, 1, "\xE5\x9B\xBD"}},
    };
    for (const auto& [from, to, edit] : cases) {
        const Edit found = AtspiTextConversion::edit(from, to);
        EXPECT_EQ(found, edit) << from << " -> " << to << ": " << found.start << ".." << found.end << " " << found.inserted;
    }
}

TEST(AtspiTextConversion, CountsCharactersAndUtf16Units) {
    const struct {
        const char* text;
        int32_t characters, units;
    } cases[] = {
        {"", 0, 0},
        {"abc", 3, 3},
        {"\xC3\xA9\xE4\xB8\xAD", 2, 2},                 // é 中: two and three bytes, one unit each
        {"\xC3\xA9\xE4\xB8\xAD \xF0\x9F\x98\x80 ", 5, 6},  // the emoji takes two units
    };
    for (const auto& [text, characters, units] : cases) {
        EXPECT_EQ(AtspiTextConversion::characterCount(text), characters) << text;
        EXPECT_EQ(AtspiTextConversion::utf16Length(text), units) << text;
    }
}

}  // namespace
}  // namespace corvane
