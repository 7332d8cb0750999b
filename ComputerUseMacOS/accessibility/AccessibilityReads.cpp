/*
 * Turns raw accessibility attribute values into strings, numbers, element lists and frames, and
 * performs one-off attribute reads on top of those conversions. Each read asks the platform, gives
 * up when the error code is not success, then checks the type the value holds, so callers get an
 * empty result for a failed call and a mismatched type alike. Only the probe keeps a missing value
 * apart from a failure. Nothing is cached or shared between calls.
 */
#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane {

std::optional<std::string> AXValueText::text(const AXValue& value) {
    const std::optional<std::string_view> view = textView(value);
    return view ? std::optional<std::string>(*view) : std::nullopt;
}

std::optional<std::string_view> AXValueText::textView(const AXValue& value) {
    if (const auto* s = value.get<std::string>()) {
        const std::string_view trimmed = UnicodeText::trimmedView(*s);
        // A string of nothing but white space counts as no text, the same answer as for a value of
        // another type.
        if (trimmed.empty()) return std::nullopt;
        return trimmed;
    }
    // Unlike strings, a URL is neither trimmed nor tested for being empty.
    if (const auto* url = value.get<AXURL>()) return std::string_view(url->absoluteString);
    return std::nullopt;
}

std::optional<std::vector<AXElement>> AXValueText::elements(const AXValue& value) {
    const auto* array = value.get<AXValue::Array>();
    if (!array) return std::nullopt;
    std::vector<AXElement> out;
    out.reserve(array->size());
    for (const AXValue& item : *array) {
        const auto* element = item.get<AXElement>();
        // One item of another type discards the whole list, so a caller never acts on a partial
        // one. An empty array still gives an empty list, not nothing.
        if (!element) return std::nullopt;
        out.push_back(*element);
    }
    return out;
}

std::optional<std::string> AXValueText::numberText(const AXValue& value) {
    if (const auto* b = value.get<bool>()) return std::string(*b ? "1" : "0");
    if (const auto* i = value.get<int64_t>()) return std::to_string(*i);
    if (const auto* d = value.get<double>()) return doubleText(*d);
    return std::nullopt;
}

std::string AXValueText::doubleText(double value) {
    // Infinities and NaN have no digits or exponent for the parsing below, so they leave here.
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    // The shortest digits that read back as the same number, laid out the way "%.17g" lays out a number:
    // positional while the decimal exponent is from -5 to 16, else with an exponent of at least two digits.
    char buffer[64];
    // Scientific form without a precision yields the shortest round-trip digits and always an
    // exponent, which the code below relies on: 1200 becomes "1.2e+03".
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (error != std::errc()) return {};
    const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t exponentAt = scientific.find('e');
    const bool negative = scientific.front() == '-';
    std::string digits;
    for (char c : scientific.substr(negative ? 1 : 0, exponentAt - (negative ? 1 : 0))) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    // from_chars does not accept a leading plus sign, so it is skipped; a minus sign is left for
    // it to parse.
    std::from_chars(scientific.data() + exponentAt + 1 + (scientific[exponentAt + 1] == '+' ? 1 : 0),
                    scientific.data() + scientific.size(), exponent);

    std::string text = negative ? "-" : "";
    // Exponents from -4 to 16 go on to the positional branches: 0.0001 keeps that form, while
    // 0.00001 has exponent -5 and becomes "1e-05".
    if (exponent < -4 || exponent >= 17) {
        text += digits.substr(0, 1);
        if (digits.size() > 1) text += "." + digits.substr(1);
        const std::string magnitude = std::to_string(exponent < 0 ? -exponent : exponent);
        text += std::string(exponent < 0 ? "e-" : "e+") + (magnitude.size() < 2 ? "0" : "") + magnitude;
    } else if (exponent < 0) {
        // For 0.05 the digits are "5" and the exponent is -2, so one zero goes between "0." and
        // the digits.
        text += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (digits.size() <= static_cast<std::size_t>(exponent) + 1) {
        // Whole numbers are padded up to the units place: 1200 has digits "12" and exponent 3, so
        // 4 - 2 = 2 zeros follow. Zero has exponent 0 and stays "0".
        text += digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0');
    } else {
        // The point goes after exponent + 1 digits: 12.5 has digits "125" and exponent 1, giving
        // "12" and "5".
        text += digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
                digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    return text;
}

namespace SingleShotReads {

std::optional<std::string> stringAttribute(Accessibility& ax, const AXElement& element, const std::string& name) {
    AXValue value;
    if (ax.copyAttributeValue(element, name, value) != AXError::success) return std::nullopt;
    return AXValueText::text(value);
}

std::optional<std::string> rawStringAttribute(Accessibility& ax, const AXElement& element) {
    AXValue value;
    if (ax.copyAttributeValue(element, "AXValue", value) != AXError::success) return std::nullopt;
    if (const auto* s = value.get<std::string>()) return *s;
    return std::nullopt;
}

std::optional<AXElement> copyElement(Accessibility& ax, const AXElement& element, const std::string& name) {
    AXValue value;
    if (ax.copyAttributeValue(element, name, value) != AXError::success) return std::nullopt;
    if (const auto* e = value.get<AXElement>()) return *e;
    return std::nullopt;
}

std::optional<std::vector<AXElement>> copyArray(Accessibility& ax, const AXElement& element, const std::string& name) {
    AXValue value;
    if (ax.copyAttributeValue(element, name, value) != AXError::success) return std::nullopt;
    return AXValueText::elements(value);
}

AXElementProbe copyElementProbe(Accessibility& ax, const AXElement& element, const std::string& name) {
    AXValue value;
    const AXError error = ax.copyAttributeValue(element, name, value);
    if (error == AXError::noValue) return {AXElementProbe::Kind::absent, {}};
    if (error == AXError::success) {
        if (const auto* e = value.get<AXElement>()) return {AXElementProbe::Kind::present, *e};
    }
    // A successful read of something other than an element also ends here, so absent strictly
    // means that the platform reported no value.
    return {AXElementProbe::Kind::unreadable, {}};
}

std::optional<CGRect> absoluteFrame(Accessibility& ax, const AXElement& element) {
    AXValue position;
    AXValue size;
    // Position and size come from two separate calls, and a failure of the first spares the
    // second.
    if (ax.copyAttributeValue(element, "AXPosition", position) != AXError::success) return std::nullopt;
    if (ax.copyAttributeValue(element, "AXSize", size) != AXError::success) return std::nullopt;
    const auto* p = position.get<CGPoint>();
    const auto* s = size.get<CGSize>();
    if (!p || !s) return std::nullopt;
    return CGRect{*p, *s};
}

}  // namespace SingleShotReads
}  // namespace corvane
