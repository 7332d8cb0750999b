#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ComputerUseMacOSCore/input/KeyModifier.hpp"
#include "ComputerUseMacOSCore/input/ParsedKey.hpp"
#include "ComputerUseMacOSCore/protocol/ActionArgumentValidation.hpp"

namespace corvane {

/// The key-name vocabulary of keyboard requests: 67 lower-case key names with the virtual key codes of the
/// US layout, the modifier aliases, and the two chord grammars. Refusals carry the "invalid_argument"
/// message; callers throw them with `requireValid`.
struct KeyMap {
    /// Key name → virtual key code; built once, safe from any thread. No function keys, no plus sign, no
    /// modifier keys; "delete" is backspace (51), "forwarddelete" deletes forward (117).
    static const std::unordered_map<std::string, uint16_t>& codes();

    /// The modifier an already lower-cased name stands for: cmd, command, meta, super, win, cmdorctrl,
    /// commandorcontrol (55, Command); ctrl, control (59, Control); alt, option (58, Alternate); shift (56, Shift).
    static std::optional<KeyModifier> modifier(std::string_view lowercasedName);

    /// A chord for pressKey and hotkey: split at every "+", empty pieces dropped, pieces lower-cased but not
    /// trimmed; modifiers collect in order, exactly one other piece names the key. No key, a second key, a
    /// piece that is neither a modifier nor in `codes()` (" v" included), or a modifier given twice (under any
    /// of its aliases): "unsupported key '{chord}'" with the chord exactly as received.
    static Validated<ParsedKey> parse(std::string_view chord);

    /// Click modifiers: none → no modifiers. Split at every "+" keeping empty pieces, each trimmed of white
    /// space and newlines, then lower-cased. An empty piece (the empty text too): "click modifiers require
    /// modifier keys only"; a piece that is no alias: "unsupported click modifier '{piece}'" with the trimmed,
    /// lower-cased piece.
    static Validated<std::vector<KeyModifier>> parseModifiers(const std::optional<std::string>& text);
};

}  // namespace corvane
