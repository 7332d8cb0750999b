#pragma once

#include <optional>
#include <string_view>

namespace corvane {

/// When synthetic keys may be posted to the system event stream: only while the target window has focus,
/// else they would land in whatever application is in front.
struct KeyboardInputSafety {
    enum class FocusFailure { targetNotFocused, targetNotFocusedAfterRestore };

    /// Nothing when the target window is focused; otherwise which failure it is.
    static std::optional<FocusFailure> syntheticInputFocusFailure(bool targetWindowFocused,
                                                                  bool restoreWindowRequested);

    /// Whether a hotkey is a select-all chord (Command with "a" last, other modifiers allowed, each modifier
    /// once, no other key), written in any letter case, with spaces, and with "-" or "+" between the keys.
    static bool isSelectAllShortcut(std::string_view key);
};

}  // namespace corvane
