#include "ComputerUseMacOS/platform/native/AtspiTextConversion.hpp"

#include <unicode/utf8.h>

namespace corvane {
namespace {

constexpr UChar32 objectReplacement = 0xFFFC;
constexpr UChar32 replacement = 0xFFFD;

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
    forEachCodePoint(bytes, [&](UChar32 c, int32_t begin, int32_t end, bool invalid) {
        if (c == objectReplacement) return;
        if (invalid) append(out, c);
        else out.append(bytes.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
    });
    return out;
}

int32_t AtspiTextConversion::shownOffset(std::string_view bytes, int32_t characters) {
    if (characters <= 0) return characters;
    int32_t counted = 0, removed = 0;
    forEachCodePoint(bytes, [&](UChar32 c, int32_t, int32_t, bool) {
        if (counted >= characters) return;
        ++counted;
        removed += c == objectReplacement;
    });
    return characters - removed;
}

}  // namespace corvane
