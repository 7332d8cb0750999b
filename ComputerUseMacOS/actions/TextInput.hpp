#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/observation/ElementRecord.hpp"
#include "ComputerUseMacOS/platform/Platform.hpp"

namespace corvane::actions {

/// Entering text into a field: the accessibility insertion at its selection, and the prediction that
/// judges text typed as keys.
namespace TextInput {

/// Texts longer than this (UTF-16 code units) are not predicted, so no read-back runs for them.
inline constexpr int64_t maxPredictedLength = 65'536;

/// Replaces the element's selection (the end without one) in its AXValue with the text, reads the value
/// back and puts the caret after the insertion. A verification object ("property" names the verified
/// property), or nothing when no insertion was made: web content, AXValue not settable or not a text, the
/// write refused, or the value read back unchanged. Throws "action_timeout" when the write goes unanswered.
std::optional<nlohmann::json> replaceSelection(Platform& platform, const AXElement& element, const std::string& text,
                                               const std::string& property);

/// The action object of an accessibility insertion into the focused element ("focusedText"), or nothing when
/// there is no focused element or it took no insertion, so the text has to go in as keys.
std::optional<nlohmann::json> replaceFocusedSelection(Platform& platform, const ElementRecord* focused,
                                                      const std::string& text);

/// The element's AXSelectedTextRange when it reads as a range.
std::optional<AXRange> selectedTextRange(Platform& platform, const AXElement& element);

/// The value a field should hold once the text has been typed into it.
struct Insertion {
    AXElement element;
    std::string expected;

    /// Nothing for a secure field, a value that is not a text or is longer than maxPredictedLength, or a
    /// text whose result cannot be predicted.
    static std::optional<Insertion> into(Platform& platform, const AXElement* element, const std::string& text);

    /// Waits for the field to settle: verified, "text_mismatch", or nothing when it cannot tell.
    std::optional<nlohmann::json> verification(Platform& platform) const;
};

/// The verdict on text sent as keys: the insertion's read-back where it gives one, else unverified with
/// `reason`.
nlohmann::json keyedVerdict(Platform& platform, const std::optional<Insertion>& insertion, const std::string& reason);

}  // namespace TextInput
}  // namespace corvane::actions
