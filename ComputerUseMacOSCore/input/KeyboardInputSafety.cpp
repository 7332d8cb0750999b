/*
 * Picks the focus failure that applies, if any, from two flags, and recognises select-all chords
 * by normalising the text and checking its pieces; neither function keeps state.
 */
#include "ComputerUseMacOSCore/input/KeyboardInputSafety.hpp"

#include <algorithm>
#include <string>
#include <vector>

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
        // After the last separator find gives npos, which min turns into the end of the text. "Cmd
        // - A" is by now "cmd+a" and splits into "cmd" and "a".
        const size_t end = std::min(normalized.find('+', start), normalized.size());
        if (end > start) pieces.push_back(normalized.substr(start, end - start));
        start = end + 1;
    }
    // The empty test must come first: back() and the end() - 1 below need at least one piece.
    if (pieces.empty() || pieces.back() != "a") return false;
    static constexpr std::string_view commands[] = {"cmd", "command", "meta", "cmdorctrl", "commandorcontrol"};
    // The last piece is left out, so "a" alone searches an empty range and gives false.
    return std::any_of(pieces.begin(), pieces.end() - 1, [](const std::string& piece) {
        return std::find(std::begin(commands), std::end(commands), piece) != std::end(commands);
    });
}

}  // namespace corvane
