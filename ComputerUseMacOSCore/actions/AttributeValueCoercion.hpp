#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ComputerUseMacOSVocabulary/AXTypes.hpp"

namespace corvane {

/// Turns the text a setValue request carries into a value of the type the attribute holds now, and judges the
/// value read back afterwards against what was written.
class AttributeValueCoercion {
public:
    /// A value as it is written and compared: text, 64-bit integer, double or boolean (in this order).
    struct Value {
        std::variant<std::string, int64_t, double, bool> payload;

        /// The text shown to the agent: the text whole, integers in decimal, doubles in their shortest
        /// round-trip form with ".0" after an integral value, "true" or "false".
        std::string preview() const;
        /// Same case and equal payloads: texts by canonical equivalence, doubles numerically (NaN equals
        /// nothing).
        friend bool operator==(const Value& a, const Value& b);
    };

    struct ReadbackComparison {
        enum class Kind { mismatch, match, unsupported };
        Kind kind = Kind::unsupported;
        std::string actualPreview;  ///< mismatch: the preview of the value read back

        static ReadbackComparison mismatch(std::string actualPreview) { return {Kind::mismatch, std::move(actualPreview)}; }
        static ReadbackComparison match() { return {Kind::match, {}}; }
        static ReadbackComparison unsupported() { return {Kind::unsupported, {}}; }
        friend bool operator==(const ReadbackComparison&, const ReadbackComparison&) = default;
    };

    /// The requested text coerced to the type of the existing value; the text unchanged where there is no
    /// existing value, its type is not one of the four, or the text does not spell a value of that type.
    AttributeValueCoercion(const std::optional<AXValue>& existingValue, const std::string& requested);

    /// No readback, or one of another type than the four: unsupported; equal to writeValue: match; otherwise
    /// mismatch with the preview of what was read.
    ReadbackComparison compare(const std::optional<AXValue>& readback) const;

    /// An accessibility value as one of the four, when it is one (a double only when finite).
    static std::optional<Value> decode(const AXValue& value);
    /// The requested text as a value of the same case as `matching`, or none when it does not spell one.
    static std::optional<Value> coerce(std::string_view requested, const Value& matching);
    /// A signed 64-bit integer in plain ("+42", "-7") or scientific form ("1.50e2", "1200e-2", ".5e1") whose
    /// value is integral and fits; none otherwise. No blanks are allowed.
    static std::optional<int64_t> parseInteger(std::string_view text);
    /// A finite double spelled by the whole text as a C-locale literal (decimal or hexadecimal); none
    /// otherwise ("inf", "nan", blanks and trailing characters included).
    static std::optional<double> parseDouble(std::string_view text);

    Value writeValue;
};

}  // namespace corvane
