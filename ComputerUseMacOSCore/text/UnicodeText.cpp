/*
 * Implements the text rules on top of ICU, with shortcuts in several functions that spare ASCII
 * text the decoding or conversion. Counting and prefixes both go through clusterSpan, and trimming
 * scans code points inward from both ends. Lower-casing, normalization and case folding go through
 * UTF-16 strings. Canonical equivalence rests on normalized forms: NFD for comparing, NFC for
 * keys. Localized ordering shares one collator, created on first use and then used under a mutex.
 */
#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace corvane {
namespace {

bool isWhitespaceOrNewline(UChar32 c) {
    // The only ASCII space separator is the space itself; most text is ASCII, so ICU is asked about the rest.
    if (c >= 0 && c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    // U+0085 has the category of a control character, so the category test below would miss it.
    if (c == 0x85) return true;
    const int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

const icu::Normalizer2& nfd() {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this singleton, so callers get a reference and must not delete it.
    return *icu::Normalizer2::getNFDInstance(status);
}

/// Walks at most `limit` grapheme clusters: how many it found and how many UTF-8 bytes they take.
struct ClusterSpan {
    size_t clusters = 0;
    size_t bytes = 0;
};

ClusterSpan clusterSpan(std::string_view text, size_t limit) {
    // ASCII without carriage returns has one cluster per byte: no break iterator needed.
    bool simple = true;
    for (char c : text) {
        // Carriage return is the ASCII exception because CR LF forms one cluster: "a\r\nb" has 4
        // bytes but 3 clusters.
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') {
            simple = false;
            break;
        }
    }
    if (simple) {
        const size_t n = std::min(limit, text.size());
        return {n, n};
    }
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the UTF-8 in place, so break positions come back as byte offsets into text,
    // not as UTF-16 indices.
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    ClusterSpan span;
    if (U_SUCCESS(status) && it) {
        it->setText(ut, status);
        it->first();
        while (span.clusters < limit) {
            const int32_t next = it->next();
            if (next == icu::BreakIterator::DONE) break;
            // A boundary is the end of the cluster just passed, so this is the length of all
            // clusters so far, not of the last one.
            span.bytes = static_cast<size_t>(next);
            ++span.clusters;
        }
    }
    // The iterator works on the text opened through ut, so it is released before ut is closed.
    it.reset();
    utext_close(ut);
    return span;
}

}  // namespace

std::string UnicodeText::trimmed(std::string_view text) { return std::string(trimmedView(text)); }

std::string_view UnicodeText::trimmedView(std::string_view text) {
    // Most texts start and end with a visible ASCII character: nothing to trim, and nothing to decode.
    auto visibleASCII = [](char c) { return c > 0x20 && c < 0x7F; };
    // Only the first and last bytes are tested. A byte of 0x80 or more fails visibleASCII whether
    // char is signed or not, so a text with a multi-byte character at either end is decoded below.
    if (text.empty() || (visibleASCII(text.front()) && visibleASCII(text.back()))) return text;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // U8_NEXT gives a negative c for ill-formed bytes; they stop the trimming and stay in the
        // result.
        if (c < 0 || !isWhitespaceOrNewline(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        // begin bounds the backward scan, so it cannot enter the part already trimmed. For a text
        // of white space alone begin equals length, this loop is skipped and the result is an
        // empty view.
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !isWhitespaceOrNewline(c)) break;
        end = previous;
    }
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

size_t UnicodeText::characterCount(std::string_view text) {
    // A cluster takes at least one byte, so the byte size is a limit that cannot cut the count
    // short.
    return clusterSpan(text, text.size()).clusters;
}

std::string UnicodeText::prefixCharacters(std::string_view text, size_t count) {
    return std::string(text.substr(0, clusterSpan(text, count).bytes));
}

std::string UnicodeText::lowercased(std::string_view text) {
    std::string out(text);
    lowercase(out);
    return out;
}

void UnicodeText::lowercase(std::string& text) {
    if (isASCII(text)) {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return;
    }
    icu::UnicodeString s = fromUTF8(text);
    // The root locale keeps the mapping the same for all users; Turkish rules would turn "I" into
    // a dotless "ı".
    s.toLower(icu::Locale::getRoot());
    text = toUTF8(s);
}

bool UnicodeText::canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // ASCII characters have no canonical decomposition, so two different ASCII texts cannot be
    // equivalent.
    if (isASCII(a) && isASCII(b)) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2& n = nfd();
    // For example, U+00E9 and "e" followed by U+0301 both normalize to the latter, so they compare
    // equal.
    return n.normalize(fromUTF8(a), status) == n.normalize(fromUTF8(b), status);
}

std::string UnicodeText::canonicalKey(std::string_view text) {
    // ASCII text is already in NFC and serves as its own key.
    if (isASCII(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    return toUTF8(nfc->normalize(fromUTF8(text), status));
}

bool UnicodeText::caseInsensitiveEqual(std::string_view a, std::string_view b) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2& n = nfd();
    icu::UnicodeString x = n.normalize(fromUTF8(a), status);
    icu::UnicodeString y = n.normalize(fromUTF8(b), status);
    // Full folding can change the length: "ß" becomes "ss", so "Straße" equals "STRASSE".
    x.foldCase();
    y.foldCase();
    // Folding may leave a text that is no longer normalized, hence the second pass before
    // comparing.
    return n.normalize(x, status) == n.normalize(y, status);
}

int UnicodeText::localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    static std::once_flag once;
    static std::unique_ptr<icu::Collator> collator;
    static std::mutex mutex;
    // The locale is read only on the first call; a later change of the default locale does not
    // affect the ordering.
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        // The C/POSIX locale collates by code point; a user without a locale gets the root order instead.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX" || std::string_view(locale.getLanguage()).empty())
            locale = icu::Locale::getRoot();
        collator.reset(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) collator.reset();
        // Secondary strength: accents count, letter case does not.
        if (collator) collator->setStrength(icu::Collator::SECONDARY);
    });
    // Without a collator, lower-cased texts are compared byte by byte, so accented letters sort
    // after all ASCII ones.
    if (!collator) {
        const std::string x = lowercased(a);
        const std::string y = lowercased(b);
        return x < y ? -1 : (x == y ? 0 : 1);
    }
    UErrorCode status = U_ZERO_ERROR;
    std::lock_guard lock(mutex);
    const UCollationResult result =
        collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return result == UCOL_LESS ? -1 : (result == UCOL_EQUAL ? 0 : 1);
}

bool UnicodeText::isUppercase(char32_t c) { return u_isupper(static_cast<UChar32>(c)) != 0; }

}  // namespace corvane
