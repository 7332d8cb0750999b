#include "ComputerUseMacOS/platform/native/AtspiTextConversion.hpp"

#include <algorithm>

#include <unicode/utf8.h>

namespace corvane {
namespace {

constexpr UChar32 objectReplacement = 0xFFFC;
constexpr UChar32 replacement = 0xFFFD;
/// Firefox counts its text in UTF-16 units and gives each character beyond U+FFFF as itself and this one after it,
/// for the unit the character takes beyond the first ("x😀y" reads as x, 😀, U+FEFF, y): it is no part of the text.
constexpr UChar32 secondUnitFiller = 0xFEFF;

void append(std::string& out, UChar32 c) {
    char encoded[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool failed = false;
    U8_APPEND(encoded, length, U8_MAX_LENGTH, c, failed);
    if (!failed) out.append(encoded, static_cast<size_t>(length));
}

/// Calls `each(codePoint, begin, end)` for every code point of `bytes`, an ill-formed sequence as U+FFFD.
template <typename Each>
void forEachCodePoint(std::string_view bytes, Each&& each) {
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t offset = 0;
    while (offset < length) {
        const int32_t begin = offset;
        UChar32 c = 0;
        U8_NEXT(bytes.data(), offset, length, c);
        each(c < 0 ? replacement : c, begin, offset, c < 0);
    }
}

}  // namespace

std::string AtspiTextConversion::validUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    forEachCodePoint(bytes, [&](UChar32 c, int32_t begin, int32_t end, bool invalid) {
        if (invalid) append(out, c);
        else out.append(bytes.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
    });
    return out;
}

std::string AtspiTextConversion::shownText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    UChar32 previous = 0;
    forEachCodePoint(bytes, [&](UChar32 c, int32_t begin, int32_t end, bool invalid) {
        const bool filler = c == secondUnitFiller && previous > 0xFFFF;
        previous = c;
        if (c == objectReplacement || filler) return;
        if (invalid) append(out, c);
        else out.append(bytes.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
    });
    return out;
}

int32_t AtspiTextConversion::shownOffset(std::string_view bytes, int32_t characters) {
    if (characters <= 0) return characters;
    int32_t counted = 0, removed = 0;
    UChar32 previous = 0;
    forEachCodePoint(bytes, [&](UChar32 c, int32_t, int32_t, bool) {
        if (counted >= characters) return;
        ++counted;
        removed += c == objectReplacement || (c == secondUnitFiller && previous > 0xFFFF);
        previous = c;
    });
    return characters - removed;
}

int32_t AtspiTextConversion::characterCount(std::string_view utf8) {
    return static_cast<int32_t>(std::count_if(utf8.begin(), utf8.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }));
}

int32_t AtspiTextConversion::utf16Length(std::string_view utf8) {
    // A four-byte sequence is the one that takes two UTF-16 units.
    return characterCount(utf8) + static_cast<int32_t>(std::count_if(utf8.begin(), utf8.end(), [](char byte) {
               return (static_cast<unsigned char>(byte) & 0xF8) == 0xF0;
           }));
}

AtspiTextConversion::Edit AtspiTextConversion::edit(std::string_view from, std::string_view to) {
    auto continuation = [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; };
    // The common start and end, each ending on a character's boundary (equal bytes before a boundary are whole
    // characters of both texts, since a character's first byte gives its length).
    size_t prefix = 0;
    while (prefix < from.size() && prefix < to.size() && from[prefix] == to[prefix]) ++prefix;
    while (prefix > 0 && ((prefix < from.size() && continuation(from[prefix])) ||
                          (prefix < to.size() && continuation(to[prefix])))) {
        --prefix;
    }
    size_t suffix = 0;
    while (suffix < from.size() - prefix && suffix < to.size() - prefix &&
           from[from.size() - 1 - suffix] == to[to.size() - 1 - suffix]) {
        ++suffix;
    }
    while (suffix > 0 && continuation(from[from.size() - suffix])) --suffix;
    Edit change;
    change.start = characterCount(from.substr(0, prefix));
    change.end = change.start + characterCount(from.substr(prefix, from.size() - prefix - suffix));
    change.inserted = std::string(to.substr(prefix, to.size() - prefix - suffix));
    return change;
}

}  // namespace corvane
