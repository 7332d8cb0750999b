/*
 * Edits a field's UTF-8 text by converting it to UTF-16, where caret positions are counted, and
 * back again afterwards. Each edit first clamps the given selection to the text, then returns the
 * result with a collapsed selection as the new caret. Nothing is kept between calls, so the caller
 * has to store both.
 */
#include "ComputerUseMacOS/platform/simulated/TextEditing.hpp"

#include <algorithm>

#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace corvane::simulated::TextEditing {
namespace {

icu::UnicodeString units(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The location is clamped first because the room left for the length depends on it. In a text of 5
// units, {3, 10} becomes {3, 2} and {9, 2} becomes {5, 0}; a negative length becomes 0.
AXRange clamped(AXRange range, int64_t length) {
    range.location = std::clamp<int64_t>(range.location, 0, length);
    range.length = std::clamp<int64_t>(range.length, 0, length - range.location);
    return range;
}

}  // namespace

int64_t utf16Length(const std::string& text) { return units(text).length(); }

Edit replace(const std::string& text, AXRange selection, const std::string& inserted) {
    icu::UnicodeString u = units(text);
    const icu::UnicodeString insertion = units(inserted);
    AXRange range = clamped(selection, u.length());
    u.replace(static_cast<int32_t>(range.location), static_cast<int32_t>(range.length), insertion);
    return {utf8(u), AXRange{range.location + insertion.length(), 0}};
}

Edit erase(const std::string& text, AXRange selection, bool forward) {
    icu::UnicodeString u = units(text);
    AXRange range = clamped(selection, u.length());
    if (range.length == 0) {
        auto caret = static_cast<int32_t>(range.location);
        if (forward) {
            if (caret >= u.length()) return {text, range};
            // moveIndex32 steps by code point, so a character stored as a surrogate pair gives
            // length 2 and is never cut in half.
            range.length = u.moveIndex32(caret, 1) - caret;
        } else {
            if (caret == 0) return {text, range};
            int32_t start = u.moveIndex32(caret, -1);
            range = AXRange{start, caret - start};
        }
    }
    u.remove(static_cast<int32_t>(range.location), static_cast<int32_t>(range.length));
    return {utf8(u), AXRange{range.location, 0}};
}

AXRange moveCaret(const std::string& text, AXRange selection, int direction) {
    icu::UnicodeString u = units(text);
    AXRange range = clamped(selection, u.length());
    if (range.length > 0) return AXRange{direction < 0 ? range.location : range.location + range.length, 0};
    auto caret = static_cast<int32_t>(range.location);
    // At either end of the text moveIndex32 stays put, so the caret needs no check of its own.
    return AXRange{u.moveIndex32(caret, direction < 0 ? -1 : 1), 0};
}

}  // namespace corvane::simulated::TextEditing
