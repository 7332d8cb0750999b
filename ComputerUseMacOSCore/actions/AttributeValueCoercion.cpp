/*
 * Shapes a requested text into the type an attribute already holds, so that the write and the
 * later comparison use the same kind of value. The constructor decodes the existing value and
 * coerces the text to it, keeping the text itself when either step yields nothing; compare then
 * decodes the readback and checks it against writeValue. Integer text is worked out on its decimal
 * digits without floating point, and floating text is read independently of the process locale.
 */
#include "ComputerUseMacOSCore/actions/AttributeValueCoercion.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane {
namespace {

// Empty text passes, which parseInteger relies on for ".5e1"; a caller that needs at least one
// digit checks for that itself.
bool allDigits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

/// An optional sign and one or more digits, nothing else, whose value fits.
std::optional<int64_t> parsePlain(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // Testing the digits behind a single sign rejects "+-5", which from_chars would read as -5
    // once the plus is gone.
    if (digits.empty() || !allDigits(digits)) return std::nullopt;
    // from_chars takes a minus sign but no plus sign.
    std::string_view number = !text.empty() && text.front() == '+' ? text.substr(1) : text;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

/// The C locale, so that a decimal point is always "." whatever locale the process runs in.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

std::string AttributeValueCoercion::Value::preview() const {
    if (const auto* text = std::get_if<std::string>(&payload)) return *text;
    if (const auto* integer = std::get_if<int64_t>(&payload)) return std::to_string(*integer);
    if (const auto* boolean = std::get_if<bool>(&payload)) return *boolean ? "true" : "false";
    // 3.0 is formatted as "3" and gets ".0" appended, while 1e+30 stays as it is because "e" is
    // outside the set searched below.
    const double number = std::get<double>(payload);
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // The shortest form of an integral value has no point; a reader should still see a floating value.
    if (std::isfinite(number) && text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

bool operator==(const AttributeValueCoercion::Value& a, const AttributeValueCoercion::Value& b) {
    // Kinds must agree first, so integer 1 and floating 1.0 are unequal, and the std::get calls
    // below cannot throw.
    if (a.payload.index() != b.payload.index()) return false;
    if (const auto* text = std::get_if<std::string>(&a.payload))
        return UnicodeText::canonicallyEqual(*text, std::get<std::string>(b.payload));
    if (const auto* integer = std::get_if<int64_t>(&a.payload)) return *integer == std::get<int64_t>(b.payload);
    if (const auto* number = std::get_if<double>(&a.payload)) return *number == std::get<double>(b.payload);
    return std::get<bool>(a.payload) == std::get<bool>(b.payload);
}

AttributeValueCoercion::AttributeValueCoercion(const std::optional<AXValue>& existingValue,
                                               const std::string& requested)
    : writeValue{requested} {
    if (!existingValue) return;
    const std::optional<Value> existing = decode(*existingValue);
    if (!existing) return;
    // If the attribute holds the integer 5 and "abc" is requested, coercion yields nothing and
    // writeValue stays the string "abc".
    if (std::optional<Value> coerced = coerce(requested, *existing)) writeValue = std::move(*coerced);
}

AttributeValueCoercion::ReadbackComparison AttributeValueCoercion::compare(
    const std::optional<AXValue>& readback) const {
    // Without a decodable value there is nothing to compare, so the result is unsupported and not
    // a mismatch.
    if (!readback) return ReadbackComparison::unsupported();
    const std::optional<Value> actual = decode(*readback);
    if (!actual) return ReadbackComparison::unsupported();
    if (*actual == writeValue) return ReadbackComparison::match();
    return ReadbackComparison::mismatch(actual->preview());
}

std::optional<AttributeValueCoercion::Value> AttributeValueCoercion::decode(const AXValue& value) {
    if (const auto* text = value.get<std::string>()) return Value{*text};
    if (const auto* boolean = value.get<bool>()) return Value{*boolean};
    if (const auto* integer = value.get<int64_t>()) return Value{*integer};
    if (const auto* number = value.get<double>()) {
        // NaN and infinity decode to nothing, so they neither choose the type to coerce to nor
        // count as a mismatch on readback.
        if (std::isfinite(*number)) return Value{*number};
    }
    return std::nullopt;
}

std::optional<AttributeValueCoercion::Value> AttributeValueCoercion::coerce(std::string_view requested,
                                                                            const Value& matching) {
    // A string target takes the text untouched, surrounding blanks included; only the other types
    // work on the trimmed copy.
    if (std::holds_alternative<std::string>(matching.payload)) return Value{std::string(requested)};
    const std::string trimmed = UnicodeText::trimmed(requested);
    if (std::holds_alternative<int64_t>(matching.payload)) {
        if (std::optional<int64_t> integer = parseInteger(trimmed)) return Value{*integer};
        return std::nullopt;
    }
    if (std::holds_alternative<double>(matching.payload)) {
        if (std::optional<double> number = parseDouble(trimmed)) return Value{*number};
        return std::nullopt;
    }
    const std::string lower = UnicodeText::lowercased(trimmed);
    if (lower == "true" || lower == "1") return Value{true};
    if (lower == "false" || lower == "0") return Value{false};
    return std::nullopt;
}

// Accepts any spelling of an exact integer: "1.50e2" gives digits "150" and a shift of 2 - 2 = 0,
// hence 150, while "1.5" gives "15" and a shift of -1 with no trailing zero to drop, hence
// nothing.
std::optional<int64_t> AttributeValueCoercion::parseInteger(std::string_view text) {
    if (std::optional<int64_t> plain = parsePlain(text)) return plain;

    bool negative = false;
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    std::string_view mantissa = rest;
    std::optional<int64_t> exponent = 0;
    if (const size_t e = rest.find_first_of("eE"); e != std::string_view::npos) {
        mantissa = rest.substr(0, e);
        std::string_view exponentText = rest.substr(e + 1);
        if (exponentText.find_first_of("eE") != std::string_view::npos) return std::nullopt;
        std::string_view exponentDigits = exponentText;
        if (!exponentDigits.empty() && (exponentDigits.front() == '+' || exponentDigits.front() == '-'))
            exponentDigits.remove_prefix(1);
        if (exponentDigits.empty() || !allDigits(exponentDigits)) return std::nullopt;
        exponent = parsePlain(exponentText);  // none: too large, which only a zero mantissa survives
    }

    const size_t point = mantissa.find('.');
    std::string_view integerPart = mantissa.substr(0, point);
    std::string_view fractionPart = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    if (fractionPart.find('.') != std::string_view::npos) return std::nullopt;
    // Rejects "." and "e5", but lets "5." and ".5e1" through, where one side of the point has
    // digits.
    if (integerPart.empty() && fractionPart.empty()) return std::nullopt;
    if (!allDigits(integerPart) || !allDigits(fractionPart)) return std::nullopt;

    std::string digits = std::string(integerPart) + std::string(fractionPart);
    const size_t firstNonZero = digits.find_first_not_of('0');
    // Zero is answered before the exponent is looked at, so "0e99999999999999999999" is still 0.
    if (firstNonZero == std::string::npos) return 0;
    // The length tests below count significant digits, so leading zeros must go: "0.001e3" becomes
    // "1" with a shift of 0.
    digits.erase(0, firstNonZero);
    if (!exponent) return std::nullopt;

    // How many places the digits move left. The exponent may be anywhere in the 64-bit range; the subtraction
    // overflows only for exponents so far below zero that no digit could remain.
    int64_t shift = 0;
    if (__builtin_sub_overflow(*exponent, static_cast<int64_t>(fractionPart.size()), &shift)) return std::nullopt;
    if (shift >= 0) {
        // An int64_t has at most 19 digits, so "1e18" passes and "1e19" does not; this also keeps
        // a huge exponent from appending that many zeros. A 19-digit value that is still too large
        // fails in parsePlain.
        if (shift > 19 - static_cast<int64_t>(digits.size())) return std::nullopt;
        digits.append(static_cast<size_t>(shift), '0');
    } else {
        const size_t trailingZeros = digits.size() - 1 - digits.find_last_not_of('0');
        // Only zeros may be dropped: "1200e-2" has two and becomes 12, while "1250e-2" has one and
        // is refused. Returning here also keeps the negation of shift below from overflowing.
        if (static_cast<int64_t>(trailingZeros) + shift < 0) return std::nullopt;
        digits.resize(digits.size() - static_cast<size_t>(-shift));
    }
    // The sign goes back on before the range check, because -9223372036854775808 fits while its
    // positive counterpart does not.
    return parsePlain((negative ? "-" : "") + digits);
}

std::optional<double> AttributeValueCoercion::parseDouble(std::string_view text) {
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    // strtod also reads "inf", "nan" and leading blanks, none of which is a literal here.
    if (body.empty() || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.')) return std::nullopt;
    // strtod_l needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale());
    // The whole text must be consumed, so "1.5x" is refused, and "1e999" is refused because it
    // overflows to infinity.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace corvane
