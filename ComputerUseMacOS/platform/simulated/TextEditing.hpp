#pragma once

#include <cstdint>
#include <string>

#include "ComputerUseMacOSVocabulary/AXTypes.hpp"

namespace corvane::simulated {

/// Text edits as a text field performs them: positions count UTF-16 code units, texts are UTF-8.
namespace TextEditing {

struct Edit {
    std::string text;
    AXRange selection;  ///< the caret or selection afterwards
};

int64_t utf16Length(const std::string& text);
/// Replaces the selection (clamped to the text) with `inserted`; the caret ends after it.
Edit replace(const std::string& text, AXRange selection, const std::string& inserted);
/// Backspace (forward = false) or forward delete: removes the selection, else one character next to the caret.
Edit erase(const std::string& text, AXRange selection, bool forward);
/// Moves the caret one character left or right, collapsing a selection to its edge.
AXRange moveCaret(const std::string& text, AXRange selection, int direction);

}  // namespace TextEditing
}  // namespace corvane::simulated
