#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ComputerUseMacOSVocabulary/AXTypes.hpp"

namespace corvane::simulated {

/// Text edits as a text field performs them: positions count UTF-16 code units, texts are UTF-8 and are
/// edited where they are stored.
namespace TextEditing {

/// A position in one text in both counts, with the text's whole length in UTF-16 units: what an edit at the
/// caret needs, kept between edits so that typing at the caret costs the characters typed rather than a
/// count of the whole text per key. It answers only for the text it was worked out for (the same buffer and
/// size); whoever replaces a text by other means resets it.
struct TextCursor {
    const char* data = nullptr;
    size_t size = 0;
    int64_t length = 0;  ///< the whole text, in UTF-16 units
    int64_t units = 0;   ///< the position in UTF-16 units
    size_t bytes = 0;    ///< the same position in bytes

    bool fits(const std::string& text) const { return data == text.data() && size == text.size(); }
    void reset() { *this = TextCursor{}; }
};

int64_t utf16Length(std::string_view text);
/// The length in UTF-16 units, counted once while the cursor fits the text.
int64_t utf16Length(const std::string& text, TextCursor& cursor);
/// Replaces the selection (clamped to the text, its ends moved out of the middle of a character) with
/// `inserted`; the caret ends after it and is returned.
AXRange replace(std::string& text, TextCursor& cursor, AXRange selection, std::string_view inserted);
/// Backspace (forward = false) or forward delete: removes the selection, else one character next to the
/// caret; returns the caret.
AXRange erase(std::string& text, TextCursor& cursor, AXRange selection, bool forward);
/// Moves the caret one character left or right, collapsing a selection to its edge.
AXRange moveCaret(const std::string& text, TextCursor& cursor, AXRange selection, int direction);
/// The selected part of the text (clamped like replace).
std::string_view selected(const std::string& text, TextCursor& cursor, AXRange selection);

}  // namespace TextEditing
}  // namespace corvane::simulated
