#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane {

std::optional<std::string> AXValueText::text(const AXValue& value) {
    if (const auto* s = value.get<std::string>()) {
        std::string trimmed = UnicodeText::trimmed(*s);
        if (trimmed.empty()) return std::nullopt;
        return trimmed;
    }
    if (const auto* url = value.get<AXURL>()) return url->absoluteString;
    return std::nullopt;
}

std::optional<std::vector<AXElement>> AXValueText::elements(const AXValue& value) {
    const auto* array = value.get<AXValue::Array>();
    if (!array) return std::nullopt;
    std::vector<AXElement> out;
    out.reserve(array->size());
    for (const AXValue& item : *array) {
        const auto* element = item.get<AXElement>();
        if (!element) return std::nullopt;
        out.push_back(*element);
    }
    return out;
}

std::optional<std::string> AXValueText::numberText(const AXValue& value) {
    if (const auto* b = value.get<bool>()) return std::string(*b ? "1" : "0");
    if (const auto* i = value.get<int64_t>()) return std::to_string(*i);
    if (const auto* d = value.get<double>()) {
        // The shortest form that reads back as the same number.
        char buffer[40];
        for (int precision = 1; precision <= 17; ++precision) {
            std::snprintf(buffer, sizeof buffer, "%.*g", precision, *d);
            if (std::isnan(*d) || std::strtod(buffer, nullptr) == *d) break;
        }
        return std::string(buffer);
    }
    return std::nullopt;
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
    return {AXElementProbe::Kind::unreadable, {}};
}

std::optional<CGRect> absoluteFrame(Accessibility& ax, const AXElement& element) {
    AXValue position;
    AXValue size;
    if (ax.copyAttributeValue(element, "AXPosition", position) != AXError::success) return std::nullopt;
    if (ax.copyAttributeValue(element, "AXSize", size) != AXError::success) return std::nullopt;
    const auto* p = position.get<CGPoint>();
    const auto* s = size.get<CGSize>();
    if (!p || !s) return std::nullopt;
    return CGRect{*p, *s};
}

}  // namespace SingleShotReads
}  // namespace corvane
