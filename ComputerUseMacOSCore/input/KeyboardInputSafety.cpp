#include "ComputerUseMacOSCore/input/KeyboardInputSafety.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "ComputerUseMacOSCore/input/KeyMap.hpp"
#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane {

std::optional<KeyboardInputSafety::FocusFailure> KeyboardInputSafety::syntheticInputFocusFailure(
    bool targetWindowFocused, bool restoreWindowRequested) {
    if (targetWindowFocused) return std::nullopt;
    return restoreWindowRequested ? FocusFailure::targetNotFocusedAfterRestore : FocusFailure::targetNotFocused;
}

bool KeyboardInputSafety::isSelectAllShortcut(std::string_view key) {
    std::string normalized;
    for (char c : UnicodeText::lowercased(key)) {
        if (c == ' ') continue;
        normalized += c == '-' ? '+' : c;
    }
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= normalized.size()) {
        const size_t end = std::min(normalized.find('+', start), normalized.size());
        if (end > start) pieces.push_back(normalized.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.empty() || pieces.back() != "a") return false;
    // Only modifiers may come before the "a", each once, as for any chord: a chord the key grammar refuses
    // must not select the user's text either.
    std::vector<KeyModifier> modifiers;
    bool command = false;
    static constexpr std::string_view commands[] = {"cmd", "command", "meta", "cmdorctrl", "commandorcontrol"};
    for (auto piece = pieces.begin(); piece != pieces.end() - 1; ++piece) {
        const std::optional<KeyModifier> modifier = KeyMap::modifier(*piece);
        if (!modifier || std::find(modifiers.begin(), modifiers.end(), *modifier) != modifiers.end()) return false;
        modifiers.push_back(*modifier);
        command = command || std::find(std::begin(commands), std::end(commands), *piece) != std::end(commands);
    }
    return command;
}

}  // namespace corvane
