#include "ComputerUseMacOS/platform/simulated/TextEditing.hpp"

#include <algorithm>

namespace corvane::simulated::TextEditing {
namespace {

bool continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

/// The UTF-16 units of the character that starts with this byte: two for one beyond the basic plane. A
/// stray continuation byte counts nothing, so that counting a text and walking it always agree.
int64_t unitsStartingWith(char byte) {
    const auto b = static_cast<unsigned char>(byte);
    return continuation(byte) ? 0 : (b >= 0xF0 ? 2 : 1);
}

/// Makes the cursor answer for the text, counting the text only when the cursor was worked out for another.
void fit(const std::string& text, TextCursor& cursor) {
    if (cursor.fits(text) && cursor.bytes <= text.size() &&
        (cursor.bytes == text.size() || !continuation(text[cursor.bytes])))
        return;
    cursor = TextCursor{text.data(), text.size(), utf16Length(std::string_view(text)), 0, 0};
}

void stepForward(const std::string& text, TextCursor& cursor) {
    cursor.units += unitsStartingWith(text[cursor.bytes]);
    ++cursor.bytes;
    while (cursor.bytes < text.size() && continuation(text[cursor.bytes])) ++cursor.bytes;
}

void stepBack(const std::string& text, TextCursor& cursor) {
    --cursor.bytes;
    while (cursor.bytes > 0 && continuation(text[cursor.bytes])) --cursor.bytes;
    cursor.units -= unitsStartingWith(text[cursor.bytes]);
}

/// Moves the cursor to `units` (at most the length), starting from the nearest position known: the start,
/// the cursor or the end. A position between the two halves of a character lands at the character's start,
/// or at its end when `after`.
void seek(const std::string& text, TextCursor& cursor, int64_t units, bool after) {
    fit(text, cursor);
    units = std::clamp<int64_t>(units, 0, cursor.length);
    const int64_t fromCursor = units > cursor.units ? units - cursor.units : cursor.units - units;
    if (units < fromCursor) {
        cursor.units = 0;
        cursor.bytes = 0;
    } else if (cursor.length - units < fromCursor) {
        cursor.units = cursor.length;
        cursor.bytes = text.size();
    }
    while (cursor.units > units && cursor.bytes > 0) stepBack(text, cursor);
    while (cursor.units < units && cursor.bytes < text.size()) {
        if (!after && cursor.units + unitsStartingWith(text[cursor.bytes]) > units) break;
        stepForward(text, cursor);
    }
}

// The location is clamped first because the room left for the length depends on it. In a text of 5
// units, {3, 10} becomes {3, 2} and {9, 2} becomes {5, 0}; a negative length becomes 0.
AXRange clamped(AXRange range, int64_t length) {
    range.location = std::clamp<int64_t>(range.location, 0, length);
    range.length = std::clamp<int64_t>(range.length, 0, length - range.location);
    return range;
}

struct Span {
    size_t fromByte, toByte;
    int64_t fromUnits, toUnits;
};

/// The selection's bytes: its start moved back and its end moved forward to whole characters. The cursor
/// ends at the start.
Span span(const std::string& text, TextCursor& cursor, AXRange range) {
    Span s{};
    if (range.length > 0) {
        seek(text, cursor, range.location + range.length, true);
        s.toByte = cursor.bytes;
        s.toUnits = cursor.units;
    }
    seek(text, cursor, range.location, false);
    s.fromByte = cursor.bytes;
    s.fromUnits = cursor.units;
    if (range.length == 0) {
        s.toByte = s.fromByte;
        s.toUnits = s.fromUnits;
    }
    return s;
}

/// Replaces the span in place and leaves the cursor after the text put there.
void splice(std::string& text, TextCursor& cursor, const Span& s, std::string_view inserted) {
    const int64_t insertedUnits = utf16Length(inserted);
    const int64_t length = cursor.length - (s.toUnits - s.fromUnits) + insertedUnits;
    text.replace(s.fromByte, s.toByte - s.fromByte, inserted);
    cursor = TextCursor{text.data(), text.size(), length, s.fromUnits + insertedUnits, s.fromByte + inserted.size()};
}

}  // namespace

int64_t utf16Length(std::string_view text) {
    int64_t units = 0;
    for (char byte : text) units += unitsStartingWith(byte);
    return units;
}

int64_t utf16Length(const std::string& text, TextCursor& cursor) {
    fit(text, cursor);
    return cursor.length;
}

AXRange replace(std::string& text, TextCursor& cursor, AXRange selection, std::string_view inserted) {
    const Span s = span(text, cursor, clamped(selection, utf16Length(text, cursor)));
    splice(text, cursor, s, inserted);
    return AXRange{cursor.units, 0};
}

AXRange erase(std::string& text, TextCursor& cursor, AXRange selection, bool forward) {
    const AXRange range = clamped(selection, utf16Length(text, cursor));
    Span s{};
    if (range.length > 0) {
        s = span(text, cursor, range);
    } else {
        // Inside a character, backspace takes that character, as forward delete does.
        seek(text, cursor, range.location, !forward);
        if (forward ? cursor.bytes == text.size() : cursor.bytes == 0) return AXRange{cursor.units, 0};
        const TextCursor at = cursor;
        forward ? stepForward(text, cursor) : stepBack(text, cursor);
        const TextCursor& from = forward ? at : cursor;
        const TextCursor& to = forward ? cursor : at;
        s = Span{from.bytes, to.bytes, from.units, to.units};
    }
    splice(text, cursor, s, {});
    return AXRange{cursor.units, 0};
}

AXRange moveCaret(const std::string& text, TextCursor& cursor, AXRange selection, int direction) {
    const AXRange range = clamped(selection, utf16Length(text, cursor));
    if (range.length > 0) return AXRange{direction < 0 ? range.location : range.location + range.length, 0};
    seek(text, cursor, range.location, direction < 0);
    if (direction < 0 && cursor.bytes > 0) stepBack(text, cursor);
    else if (direction > 0 && cursor.bytes < text.size()) stepForward(text, cursor);
    return AXRange{cursor.units, 0};
}

std::string_view selected(const std::string& text, TextCursor& cursor, AXRange selection) {
    const Span s = span(text, cursor, clamped(selection, utf16Length(text, cursor)));
    return std::string_view(text).substr(s.fromByte, s.toByte - s.fromByte);
}

}  // namespace corvane::simulated::TextEditing
