/*
 * Predicts what a field should hold after typing, then polls the field until it shows that, stays
 * on something else or runs out of time. expectedValue splices the text in UTF-16 units and gives
 * up where the outcome is uncertain; its result is what settle takes as expected. Both compare
 * through sameVisibleText, so a field showing no-break spaces still matches. Clock, sleep and read
 * are passed in, and no state outlives a call.
 */
#include "ComputerUseMacOSCore/actions/TextInsertionReadback.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane {
namespace {

icu::UnicodeString utf16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

bool hasControlCharacter(std::string_view text) {
    const icu::UnicodeString units = utf16(text);
    for (int32_t i = 0; i < units.length();) {
        const UChar32 c = units.char32At(i);
        const int8_t category = u_charType(c);
        // Tabs and line breaks are control characters; the zero-width joiner is a format
        // character, so joined emoji give no prediction either.
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return true;
        i += U16_LENGTH(c);
    }
    return false;
}

/// Whether every surrogate of the units has its partner inside them.
bool wellFormed(const icu::UnicodeString& units) {
    for (int32_t i = 0; i < units.length(); ++i) {
        const UChar unit = units.charAt(i);
        // A complete pair is stepped over as one; any surrogate that reaches the next branch
        // stands alone.
        if (U16_IS_LEAD(unit) && i + 1 < units.length() && U16_IS_TRAIL(units.charAt(i + 1))) {
            ++i;
        } else if (U16_IS_SURROGATE(unit)) {
            return false;
        }
    }
    return true;
}

std::string spacedOut(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // U+00A0 is two bytes in UTF-8, so the second is skipped too. On the last byte compare
        // sees one byte and cannot match.
        if (text.compare(i, 2, "\xC2\xA0") == 0) {
            out += ' ';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

bool TextInsertionReadback::sameVisibleText(std::string_view a, std::string_view b) {
    return UnicodeText::canonicallyEqual(spacedOut(a), spacedOut(b));
}

std::optional<std::string> TextInsertionReadback::expectedValue(std::string_view current,
                                                                std::optional<Selection> selection,
                                                                std::string_view inserting) {
    if (hasControlCharacter(inserting)) return std::nullopt;
    const icu::UnicodeString units = utf16(current);
    icu::UnicodeString prefix;
    icu::UnicodeString suffix;
    if (!selection) {
        if (!units.isEmpty()) return std::nullopt;
    } else {
        // Checked before the casts, so both bounds fit int32_t. Equal bounds are a caret and
        // replace nothing.
        if (selection->lower < 0 || selection->upper < selection->lower || selection->upper > units.length())
            return std::nullopt;
        units.extract(0, static_cast<int32_t>(selection->lower), prefix);
        units.extract(static_cast<int32_t>(selection->upper), INT32_MAX, suffix);
    }
    // With one emoji of two units, a caret at 1 leaves half a pair on each side.
    if (!wellFormed(prefix) || !wellFormed(suffix)) return std::nullopt;
    std::string expected;
    prefix.toUTF8String(expected);
    expected += inserting;
    suffix.toUTF8String(expected);
    // Typing a space over a no-break space ends here, since a read-back could not tell it from no
    // change.
    if (sameVisibleText(expected, current)) return std::nullopt;
    return expected;
}

TextInsertionReadback::Outcome TextInsertionReadback::settle(std::string_view expected, double quietSeconds,
                                                             double capSeconds, double intervalSeconds,
                                                             const std::function<double()>& now,
                                                             const std::function<void(double)>& sleep,
                                                             const std::function<std::optional<std::string>()>& read) {
    // Taken before the first read, so a slow read uses up the cap; the quiet period starts only
    // after it.
    const double start = now();
    std::optional<std::string> value = read();
    double t = now();
    if (!value) return Outcome::undetermined;
    double quietDeadline = t + quietSeconds;
    const double capDeadline = start + capSeconds;
    while (true) {
        // Tested before the deadlines, so a match read after the cap still counts as landed.
        if (sameVisibleText(*value, expected)) return Outcome::landed;
        t = now();
        // The cap goes first: when both deadlines have passed, the answer is undetermined, not
        // mismatch.
        if (t >= capDeadline) return Outcome::undetermined;
        if (t >= quietDeadline) return Outcome::mismatch;
        sleep(intervalSeconds);
        std::optional<std::string> next = read();
        if (!next) return Outcome::undetermined;
        // A field that is still changing (autocomplete, an application reformatting) gets a new quiet period.
        if (!UnicodeText::canonicallyEqual(*next, *value)) quietDeadline = now() + quietSeconds;
        value = std::move(next);
    }
}

}  // namespace corvane
