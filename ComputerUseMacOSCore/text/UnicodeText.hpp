#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

/// Unicode rules for texts read from other applications, all on UTF-8. Invalid UTF-8 never throws: the
/// ill-formed bytes count as U+FFFD where a function has to look at characters.
struct UnicodeText {
    /// Removes white space and newlines (general categories Zs, Zl, Zp, U+0009 to U+000D, U+0085) at both ends.
    static std::string trimmed(std::string_view text);
    /// The same, as a view into `text`.
    static std::string_view trimmedView(std::string_view text);
    /// The number of user-perceived characters (extended grapheme clusters).
    static size_t characterCount(std::string_view text);
    /// The first `count` grapheme clusters of the text (all of it when it has no more).
    static std::string prefixCharacters(std::string_view text, size_t count);
    /// Locale-independent full lower-case mapping.
    static std::string lowercased(std::string_view text);
    /// The same in place (no allocation for ASCII text).
    static void lowercase(std::string& text);
    /// Whether the two texts are canonically equivalent (the same after canonical decomposition).
    static bool canonicallyEqual(std::string_view a, std::string_view b);
    /// A key that is equal for canonically equivalent texts (their NFC form), for sets and maps.
    static std::string canonicalKey(std::string_view text);
    /// Case-insensitive equality without locale (full case folding of canonically equivalent texts).
    static bool caseInsensitiveEqual(std::string_view a, std::string_view b);
    /// Localized case-insensitive ordering in the process's default locale: negative, 0 or positive.
    static int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);
    /// Whether the code point is an upper-case letter.
    static bool isUppercase(char32_t c);
};

}  // namespace corvane
