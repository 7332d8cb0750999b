#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ComputerUseMacOSCore/input/BackgroundInputTransport.hpp"
#include "ComputerUseMacOSCore/input/KeyMap.hpp"

namespace corvane {
namespace {

// Each pair is the modifier's virtual key code and its flag bit. Both matter later: chordEvents
// presses the code and carries the bit in the flags.
constexpr KeyModifier command{55, kCGEventFlagMaskCommand};
constexpr KeyModifier shift{56, kCGEventFlagMaskShift};
constexpr KeyModifier control{59, kCGEventFlagMaskControl};
constexpr KeyModifier option{58, kCGEventFlagMaskAlternate};

TEST(KeyMap, ChordsParseToTheKeyAndTheModifiersInOrder) {
    struct Case {
        std::string chord;
        uint16_t keyCode;
        std::vector<KeyModifier> modifiers;
    };
    const Case cases[] = {
        {"cmd+shift+t", 17, {command, shift}},
        {"CMD+Shift+T", 17, {command, shift}},
        {"cmd++v", 9, {command}},
        {"cmd+a", 0, {command}},               // the correct form of 'cmd +a'
        {"cmd+shift+g", 5, {command, shift}},  // of 'cmd+shift +g'
        {"cmd+v", 9, {command}},               // of 'cmd+cmd+cmd+v'
        {"a+cmd", 0, {command}},
        {"page_up", 116, {}},
        {"pageup", 116, {}},
        {"enter", 36, {}},
        {"return", 36, {}},
        {"delete", 51, {}},
        {"forwarddelete", 117, {}},
        {"\\", 42, {}},
        {"ctrl+alt+win+shift+escape", 53, {control, option, command, shift}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chord);
        const auto parsed = KeyMap::parse(c.chord);
        ASSERT_TRUE(parsed.hasValue()) << parsed.error().message;
        EXPECT_EQ(parsed.value(), (ParsedKey{c.keyCode, c.modifiers}));
    }
}

TEST(KeyMap, ChordsThatDoNotNameExactlyOneKeyAreRefusedWholeQuotingTheChordAsReceived) {
    const std::string manyShifts = [] {
        std::string chord;
        for (int i = 0; i < 100000; ++i) chord += "shift+";
        return chord + "a";
    }();
    for (const std::string chord : {"cmd+F5", "cmd", "", " v", "+", "cmd+plus", "shift+f1",
                                    // an unknown or untrimmed piece
                                    "cmd +a", "cmd+shift +g", "foo+a", "cmd+ a",
                                    // two keys
                                    "x+y+d", "return+e", "cmd+a+b",
                                    // a modifier twice, under any alias
                                    "cmd+cmd+cmd+v", "shift+shift+a", "cmd+command+v", "alt+option+x",
                                    manyShifts.c_str()}) {
        SCOPED_TRACE(chord.substr(0, 40));
        const auto parsed = KeyMap::parse(chord);
        ASSERT_FALSE(parsed.hasValue());
        EXPECT_EQ(parsed.error().message, "unsupported key '" + chord + "'");
    }
}

TEST(KeyMap, TheTableHoldsTheSixtySevenNamesAndNoModifierKeys) {
    // Pins the table size, so adding or removing a key name means changing this number too. The
    // loop keeps the key names and the modifier names disjoint.
    EXPECT_EQ(KeyMap::codes().size(), 67u);
    for (const auto& entry : KeyMap::codes()) EXPECT_FALSE(KeyMap::modifier(entry.first)) << entry.first;
}

TEST(KeyMap, ClickModifiersAreTrimmedLowercasedAliases) {
    // An absent value means no modifiers, whereas an empty string is refused below.
    EXPECT_EQ(KeyMap::parseModifiers(std::nullopt).value(), std::vector<KeyModifier>{});
    EXPECT_EQ(KeyMap::parseModifiers(" Shift + CMD ").value(), (std::vector<KeyModifier>{shift, command}));
    EXPECT_EQ(KeyMap::parseModifiers("ctrl\n+\toption").value(), (std::vector<KeyModifier>{control, option}));

    struct Refusal {
        std::string text;
        std::string message;
    };
    // A blank part is reported ahead of an unknown name, so "foo+ " gets the general message
    // though foo is unknown too. An unknown name is quoted after trimming and lowercasing: "cmd+ A
    // " reports 'a'. A comma does not separate names.
    const Refusal refusals[] = {
        {"", "click modifiers require modifier keys only"},
        {"cmd+", "click modifiers require modifier keys only"},
        {"+shift", "click modifiers require modifier keys only"},
        {"cmd++shift", "click modifiers require modifier keys only"},
        {"foo+ ", "click modifiers require modifier keys only"},
        {"shift,cmd", "unsupported click modifier 'shift,cmd'"},
        {"cmd+ A ", "unsupported click modifier 'a'"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.text);
        const auto parsed = KeyMap::parseModifiers(r.text);
        ASSERT_FALSE(parsed.hasValue());
        EXPECT_EQ(parsed.error().message, r.message);
    }
}

/// A keyboard-event factory that makes events until `failAt` events were asked for.
BackgroundInputTransport::KeyboardEventFactory keyboard(int failAt = -1) {
    // The count sits behind a shared pointer because std::function may copy the lambda, and the
    // copies must go on counting together.
    auto made = std::make_shared<int>(0);
    return [made, failAt](uint16_t code, bool down) -> std::optional<SyntheticEvent> {
        // Counting starts at zero, so failAt 2 refuses the third event, and the default of -1 is
        // never reached.
        if ((*made)++ == failAt) return std::nullopt;
        SyntheticEvent event;
        event.type = down ? CGEventType::keyDown : CGEventType::keyUp;
        event.keyCode = code;
        event.keyDown = down;
        event.flags = 0xDEAD;  // the builders must set the flags themselves
        return event;
    };
}

struct Key {
    bool down;
    uint16_t code;
    uint64_t flags;
    friend bool operator==(const Key&, const Key&) = default;
};

// Reduces events to direction, code and flags, so that a whole sequence compares in one
// expectation.
std::vector<Key> keys(const std::vector<SyntheticEvent>& events) {
    std::vector<Key> result;
    for (const auto& e : events) result.push_back({e.keyDown, e.keyCode, e.flags});
    return result;
}

TEST(ChordEvents, ModifiersWrapTheKeyWithAccumulatingAndReleasingFlags) {
    const uint64_t cmd = kCGEventFlagMaskCommand, sh = kCGEventFlagMaskShift;
    const ParsedKey chord = KeyMap::parse("cmd+shift+t").value();
    EXPECT_EQ(keys(BackgroundInputTransport::chordEvents(chord.keyCode, chord.modifiers, keyboard())),
              (std::vector<Key>{{true, 55, cmd}, {true, 56, cmd | sh}, {true, 17, cmd | sh}, {false, 17, cmd | sh},
                                {false, 56, cmd}, {false, 55, 0}}));
    EXPECT_EQ(keys(BackgroundInputTransport::chordEvents(36, {}, keyboard())),
              (std::vector<Key>{{true, 36, 0}, {false, 36, 0}}));
    EXPECT_THROW(BackgroundInputTransport::chordEvents(17, {command}, keyboard(2)), BackgroundInputTransport::Failure);
}

TEST(TextEvents, EachCharacterIsADownCarryingItsUnitsAndAnUp) {
    struct Case {
        std::string text;
        std::vector<std::u16string> characters;
    };
    // Characters are user-perceived ones, not code points or UTF-16 units. A carriage return with
    // its line feed is one character, and a byte that is not valid UTF-8 becomes U+FFFD.
    const Case cases[] = {
        {"", {}},
        {"\xC3\xA9", {u"\u00E9"}},                                  // precomposed
        {"e\xCC\x81", {u"e\u0301"}},                                // e and a combining accent: one character
        {"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", {u"\U0001F1EF\U0001F1F5"}},  // a flag: 4 UTF-16 units
        {"a\r\nb", {u"a", u"\r\n", u"b"}},
        {"\xFF", {u"\uFFFD"}},                                      // invalid UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto events = BackgroundInputTransport::textEvents(c.text, keyboard());
        ASSERT_EQ(events.size(), 2 * c.characters.size());
        for (size_t i = 0; i < c.characters.size(); ++i) {
            const SyntheticEvent& down = events[2 * i];
            const SyntheticEvent& up = events[2 * i + 1];
            // Key code and flags stay 0 because the text travels in unicodeString, on the down
            // event alone.
            EXPECT_EQ(keys({down, up}), (std::vector<Key>{{true, 0, 0}, {false, 0, 0}}));
            EXPECT_EQ(down.unicodeString, c.characters[i]);
            EXPECT_TRUE(up.unicodeString.empty());
        }
    }
    // Two characters need four events, so index 3 is the last release.
    EXPECT_THROW(BackgroundInputTransport::textEvents("ab", keyboard(3)), BackgroundInputTransport::Failure);
}

}  // namespace
}  // namespace corvane
