#include "ComputerUseMacOSCore/input/KeyMap.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "ComputerUseMacOSCore/text/UnicodeText.hpp"
#include "ComputerUseMacOSVocabulary/EventTypes.hpp"

namespace corvane {
namespace {

// The US layout's virtual key codes, by name.
constexpr std::array<std::pair<std::string_view, uint16_t>, 67> keyNames = {{
    {"a", 0},        {"s", 1},          {"d", 2},       {"f", 3},        {"h", 4},
    {"g", 5},        {"z", 6},          {"x", 7},       {"c", 8},        {"v", 9},
    {"b", 11},       {"q", 12},         {"w", 13},      {"e", 14},       {"r", 15},
    {"y", 16},       {"t", 17},         {"1", 18},      {"2", 19},       {"3", 20},
    {"4", 21},       {"6", 22},         {"5", 23},      {"=", 24},       {"9", 25},
    {"7", 26},       {"-", 27},         {"8", 28},      {"0", 29},       {"]", 30},
    {"o", 31},       {"u", 32},         {"[", 33},      {"i", 34},       {"p", 35},
    {"return", 36},  {"enter", 36},     {"l", 37},      {"j", 38},       {"'", 39},
    {"k", 40},       {";", 41},         {"\\", 42},     {",", 43},       {"/", 44},
    {"n", 45},       {"m", 46},         {".", 47},      {"tab", 48},     {"space", 49},
    {"`", 50},       {"backspace", 51}, {"delete", 51}, {"escape", 53},  {"esc", 53},
    {"left", 123},   {"right", 124},    {"down", 125},  {"up", 126},     {"insert", 114},
    {"home", 115},   {"pageup", 116},   {"page_up", 116}, {"forwarddelete", 117}, {"end", 119},
    {"pagedown", 121}, {"page_down", 121},
}};

// One spelling of a modifier; several spellings share the same key code and flag.
struct ModifierAlias {
    std::string_view name;
    KeyModifier modifier;
};

// Neither these codes nor the modifier names appear in keyNames, so a modifier cannot serve as the
// key of a chord.
constexpr KeyModifier command{55, kCGEventFlagMaskCommand};
constexpr KeyModifier control{59, kCGEventFlagMaskControl};
constexpr KeyModifier option{58, kCGEventFlagMaskAlternate};
constexpr KeyModifier shift{56, kCGEventFlagMaskShift};

constexpr std::array<ModifierAlias, 12> modifierAliases = {{
    {"cmd", command}, {"command", command}, {"meta", command}, {"super", command}, {"win", command},
    {"cmdorctrl", command}, {"commandorcontrol", command}, {"ctrl", control}, {"control", control},
    {"alt", option}, {"option", option}, {"shift", shift},
}};

/// The pieces between the "+" separators, empty ones included.
std::vector<std::string_view> pieces(std::string_view text) {
    // The views point into the caller's text and are valid only as long as it is.
    std::vector<std::string_view> result;
    for (size_t start = 0;;) {
        const size_t plus = text.find('+', start);
        // The last piece is added before the return, so "cmd+" gives "cmd" and "", and empty text
        // gives one empty piece, which is how parseModifiers comes to refuse it.
        result.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) return result;
        start = plus + 1;
    }
}

}  // namespace

const std::unordered_map<std::string, uint16_t>& KeyMap::codes() {
    static const std::unordered_map<std::string, uint16_t> table(keyNames.begin(), keyNames.end());
    return table;
}

std::optional<KeyModifier> KeyMap::modifier(std::string_view lowercasedName) {
    // The comparison is exact, so callers must lower-case the name first; "Cmd" is not found.
    for (const auto& alias : modifierAliases)
        if (alias.name == lowercasedName) return alias.modifier;
    return std::nullopt;
}

Validated<ParsedKey> KeyMap::parse(std::string_view chord) {
    // Anything but one key with distinct modifiers is refused whole: sending what remains of a mistyped
    // chord would type a different key than the one asked for into the user's application.
    const auto refused = [&] { return ActionArgumentValidationError{"unsupported key '" + std::string(chord) + "'"}; };
    ParsedKey parsed;
    std::optional<uint16_t> keyCode;
    for (std::string_view piece : pieces(chord)) {
        if (piece.empty()) continue;
        const std::string name = UnicodeText::lowercased(piece);
        if (auto mod = modifier(name)) {
            if (std::find(parsed.modifiers.begin(), parsed.modifiers.end(), *mod) != parsed.modifiers.end())
                return refused();
            parsed.modifiers.push_back(*mod);
            continue;
        }
        const auto code = codes().find(name);
        if (code == codes().end() || keyCode) return refused();
        keyCode = code->second;
    }
    if (!keyCode) return refused();
    parsed.keyCode = *keyCode;
    return parsed;
}

Validated<std::vector<KeyModifier>> KeyMap::parseModifiers(const std::optional<std::string>& text) {
    std::vector<KeyModifier> modifiers;
    // Absent text means no modifiers, whereas text that is present but empty is refused below.
    if (!text) return modifiers;
    // All names are gathered before the first lookup, so an empty piece is reported ahead of an
    // unknown name: "foo+" gets the message about modifier keys only.
    std::vector<std::string> names;
    for (std::string_view piece : pieces(*text)) {
        names.push_back(UnicodeText::lowercased(UnicodeText::trimmed(piece)));
        if (names.back().empty()) return ActionArgumentValidationError{"click modifiers require modifier keys only"};
    }
    for (const std::string& name : names) {
        auto mod = modifier(name);
        if (!mod) return ActionArgumentValidationError{"unsupported click modifier '" + name + "'"};
        modifiers.push_back(*mod);
    }
    return modifiers;
}

}  // namespace corvane
