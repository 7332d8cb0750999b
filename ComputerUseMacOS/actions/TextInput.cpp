/*
 * Puts text into a field through its AXValue, and predicts what a field should hold after typed
 * keys so that the result can be judged. replaceSelection reads the old value and the selection,
 * splices the text in as UTF-16, writes the whole value back and reads it again before it moves
 * the caret. Insertion is used in two halves around the typing: into has to run before the keys go
 * out, because it computes the expected value from the current one, and verification runs after
 * them.
 */
#include "ComputerUseMacOS/actions/TextInput.hpp"

#include <algorithm>
#include <limits>

#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include "ComputerUseMacOS/accessibility/AccessibilityMessaging.hpp"
#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"
#include "ComputerUseMacOS/actions/Actions.hpp"
#include "ComputerUseMacOS/input/Input.hpp"
#include "ComputerUseMacOS/observation/AXSnapshotReader.hpp"
#include "ComputerUseMacOSCore/actions/TextInsertionReadback.hpp"
#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane::actions::TextInput {
namespace {

// Accessibility ranges count UTF-16 code units, not bytes, so lengths and offsets are taken on
// this form: an emoji of four UTF-8 bytes is two units here.
icu::UnicodeString utf16(const std::string& text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& units) {
    std::string out;
    units.toUTF8String(out);
    return out;
}

bool valueSettable(Platform& platform, const AXElement& element) {
    bool settable = false;
    return platform.accessibility.isAttributeSettable(element, "AXValue", settable) == AXError::success && settable;
}

bool isSecure(Platform& platform, const AXElement& element) {
    const std::string role = SingleShotReads::stringAttribute(platform.accessibility, element, "AXRole").value_or("");
    return AXSnapshotReader(platform.accessibility, platform.clock).isSecureTextElement(element, role);
}

}  // namespace

std::optional<AXRange> selectedTextRange(Platform& platform, const AXElement& element) {
    AXValue value;
    if (platform.accessibility.copyAttributeValue(element, "AXSelectedTextRange", value) != AXError::success)
        return std::nullopt;
    // A value of another type gives a null pointer and so an empty answer, which keeps "no
    // selection known" apart from a caret at 0.
    const AXRange* range = value.get<AXRange>();
    return range ? std::optional<AXRange>(*range) : std::nullopt;
}

std::optional<nlohmann::json> replaceSelection(Platform& platform, const AXElement& element, const std::string& text,
                                               const std::string& property) {
    Accessibility& ax = platform.accessibility;
    // These exits come before the write, so the field is unchanged and a caller can send the text
    // as keys without entering it twice.
    if (input::isChromiumNode(ax, element) || !valueSettable(platform, element)) return std::nullopt;
    const std::optional<std::string> old = SingleShotReads::rawStringAttribute(ax, element);
    if (!old) return std::nullopt;

    const icu::UnicodeString units = utf16(*old);
    const int64_t n = units.length();
    const AXRange selection = selectedTextRange(platform, element).value_or(AXRange{n, 0});
    // The reported range may not fit the value just read, so it is cut to it: with n = 10,
    // location 8 and length 5, start is 8 and end is 10. Comparing length with n - start avoids
    // the overflow that start + length could cause for a huge length.
    int64_t start = std::clamp<int64_t>(selection.location, 0, n);
    const int64_t length = std::max<int64_t>(selection.length, 0);
    int64_t end = length > n - start ? n : start + length;
    // A position inside a surrogate pair would leave half a character in the field: a caret moves before the
    // character, a range widens to whole characters.
    auto insidePair = [&](int64_t at) {
        return at > 0 && at < n && U16_IS_TRAIL(units.charAt(static_cast<int32_t>(at))) &&
               U16_IS_LEAD(units.charAt(static_cast<int32_t>(at - 1)));
    };
    // Taken before start moves. In "a😀b" the emoji holds units 1 and 2: a caret at 2 must become 1
    // to 1, while an end left at 2 would widen to 3 and delete the emoji. A real range 2 to 3
    // becomes 1 to 3.
    const bool atCaret = start == end;
    if (insidePair(start)) --start;
    if (atCaret) end = start;
    else if (insidePair(end)) ++end;

    icu::UnicodeString replaced(units, 0, static_cast<int32_t>(start));
    replaced.append(utf16(text));
    // ICU cuts the oversized length to what is left, so this copies everything from end on, or
    // nothing when end equals n.
    replaced.append(units, static_cast<int32_t>(end), INT32_MAX);
    const std::string value = utf8(replaced);

    bool unanswered = false;
    const AXError written = AccessibilityMessaging::timedCall(
        platform.clock, unanswered, [&] { return ax.setAttributeValue(element, "AXValue", AXValue(value)); });
    // An unanswered write may still take effect, so it must not look like a refused one: an empty
    // return would let the caller type the same text again.
    if (unanswered) throwUnansweredWrite("the text write");
    if (written != AXError::success) return std::nullopt;

    // When the text equals what it replaces, old and new value are the same and an unchanged
    // read-back proves nothing, so the test for a write without effect applies only when this is
    // true.
    const bool changes = !UnicodeText::canonicallyEqual(value, *old);
    const std::optional<AXValue> readback = settledValueReadback(platform, element, [&](const AXValue& read) {
        const std::string* now = read.get<std::string>();
        return !changes || !now || !UnicodeText::canonicallyEqual(*now, *old);
    });
    const std::string* readText = readback ? readback->get<std::string>() : nullptr;
    // The write reported success but the field still holds the old text, so this counts as no
    // insertion.
    if (changes && readText && UnicodeText::canonicallyEqual(*readText, *old)) return std::nullopt;

    // The caret is counted in UTF-16 units: a two-unit emoji inserted at 1 puts it at 3. The
    // result of setting it is ignored and does not change the verdict.
    const int64_t caret = start + utf16(text).length();
    ax.setAttributeValue(element, "AXSelectedTextRange", AXValue(AXRange{caret, 0}));
    // A value that is neither the old nor the expected one, or that cannot be read as text, ends
    // as unverified instead of empty, so the text is not sent a second time as keys.
    if (readText && UnicodeText::canonicallyEqual(*readText, value))
        return nlohmann::json{{"state", "verified"}, {"property", property}};
    return unverified("accessibility_action_unasserted");
}

std::optional<nlohmann::json> replaceFocusedSelection(Platform& platform, const ElementRecord* focused,
                                                      const std::string& text) {
    if (!focused) return std::nullopt;
    std::optional<nlohmann::json> verification = replaceSelection(platform, focused->element, text, "focusedText");
    if (!verification) return std::nullopt;
    return actionMetadata("accessibility", "AXReplaceSelection", std::nullopt, verification);
}

nlohmann::json keyedVerdict(Platform& platform, const std::optional<Insertion>& insertion, const std::string& reason) {
    std::optional<nlohmann::json> verification = insertion ? insertion->verification(platform) : std::nullopt;
    return verification ? *verification : unverified(reason);
}

std::optional<Insertion> Insertion::into(Platform& platform, const AXElement* element, const std::string& text) {
    // The secure check comes before the value is read, so this function does not read the value of
    // a field recognised as secure.
    if (!element || isSecure(platform, *element)) return std::nullopt;
    const std::optional<std::string> current = SingleShotReads::rawStringAttribute(platform.accessibility, *element);
    // The limit applies to the value before the insertion; the length of the new text is not
    // counted.
    if (!current || utf16(*current).length() > maxPredictedLength) return std::nullopt;
    std::optional<TextInsertionReadback::Selection> selection;
    if (const std::optional<AXRange> range = selectedTextRange(platform, *element)) {
        // The subtraction guards the sum below against overflow. A negative or overflowing range
        // leaves the selection empty, and expectedValue then works without one.
        if (range->location >= 0 && range->length >= 0 &&
            range->length <= std::numeric_limits<int64_t>::max() - range->location)
            selection = TextInsertionReadback::Selection{range->location, range->location + range->length};
    }
    std::optional<std::string> expected = TextInsertionReadback::expectedValue(*current, selection, text);
    if (!expected) return std::nullopt;
    return Insertion{*element, std::move(*expected)};
}

std::optional<nlohmann::json> Insertion::verification(Platform& platform) const {
    Clock& clock = platform.clock;
    const TextInsertionReadback::Outcome outcome = TextInsertionReadback::settle(
        expected, 0.5, 2.0, 0.025, [&] { return clock.now(); }, [&](double seconds) { clock.sleep(seconds); },
        [&] { return SingleShotReads::rawStringAttribute(platform.accessibility, element); });
    switch (outcome) {
        case TextInsertionReadback::Outcome::landed:
            return nlohmann::json{{"state", "verified"}, {"property", "focusedText"}};
        case TextInsertionReadback::Outcome::mismatch:
            return unverified("text_mismatch");
        // An undetermined outcome becomes an empty answer, so that keyedVerdict falls back to the
        // reason its caller gave.
        case TextInsertionReadback::Outcome::undetermined:
            break;
    }
    return std::nullopt;
}

}  // namespace corvane::actions::TextInput
