#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

/// Text as toolkit bridges hand it over, made fit for the tree text and the wire: a bridge may pass on bytes that
/// are not UTF-8, and stands in U+FFFC (the object replacement character) for each embedded child, which is an
/// element of its own; Firefox follows each character beyond U+FFFF with U+FEFF, for its second UTF-16 unit.
struct AtspiTextConversion {
    /// The text with each ill-formed UTF-8 sequence (its longest invalid prefix) replaced by U+FFFD.
    static std::string validUtf8(std::string_view bytes);
    /// A name, description or text value as shown: valid UTF-8 without U+FFFC, nor U+FEFF right after a character
    /// beyond U+FFFF.
    static std::string shownText(std::string_view bytes);
    /// Where offset `characters` (code points into the text as the bridge gave it, where AT-SPI offsets count)
    /// falls in its shown text: the U+FFFC and fillers before it no longer count. Offsets past the end stay past it.
    static int32_t shownOffset(std::string_view bytes, int32_t characters);

    /// The edit that turns one well-formed text into another where they differ: the characters from `start` to
    /// `end` (code points, as AT-SPI counts offsets) of the old text give way to `inserted`.
    struct Edit {
        int32_t start = 0, end = 0;
        std::string inserted;
        friend bool operator==(const Edit&, const Edit&) = default;
    };
    static Edit edit(std::string_view from, std::string_view to);
    /// The characters (code points, as AT-SPI counts them) of well-formed UTF-8.
    static int32_t characterCount(std::string_view utf8);
    /// The UTF-16 units of well-formed UTF-8.
    static int32_t utf16Length(std::string_view utf8);
};

}  // namespace corvane
