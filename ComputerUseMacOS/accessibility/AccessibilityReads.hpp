#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ComputerUseMacOS/platform/Accessibility.hpp"

namespace corvane {

/// Conversions of attribute values, shared by the cached reader and the single-shot reads.
namespace AXValueText {
/// A string trimmed of white space and newlines (nothing when empty), or a URL's absolute string.
std::optional<std::string> text(const AXValue& value);
/// The same as a view into the value, valid while the value is.
std::optional<std::string_view> textView(const AXValue& value);
/// The elements of an array whose every item is an element; nothing for anything else.
std::optional<std::vector<AXElement>> elements(const AXValue& value);
/// The number's textual form (a boolean is 1 or 0; 0.5 stays 0.5, 2.0 becomes 2); nothing for non-numbers.
std::optional<std::string> numberText(const AXValue& value);
/// A double as the platform writes a number: the shortest digits that read back as it, positional for
/// decimal exponents from -5 to 16 (40, 1200, 0.5, 0.0001, -0), else with an exponent (1e+21, 5e-324).
std::string doubleText(double value);
}  // namespace AXValueText

/// The answer of a read that distinguishes "the element has none" from "the read failed".
struct AXElementProbe {
    enum class Kind { present, absent, unreadable };
    Kind kind = Kind::unreadable;
    AXElement element;  ///< meaningful only when present
};

/// Reads outside an observation: no cache, no stop flag, one platform call each (the frame takes two).
namespace SingleShotReads {
/// The attribute as text, converted as the cached reader converts it.
std::optional<std::string> stringAttribute(Accessibility& ax, const AXElement& element, const std::string& name);
/// The element's AXValue when it is a string, untrimmed.
std::optional<std::string> rawStringAttribute(Accessibility& ax, const AXElement& element);
/// The attribute's value when the read succeeds and yields an element.
std::optional<AXElement> copyElement(Accessibility& ax, const AXElement& element, const std::string& name);
/// The attribute's value when it is an array of elements.
std::optional<std::vector<AXElement>> copyArray(Accessibility& ax, const AXElement& element, const std::string& name);
/// present with the element; absent when the read fails with kAXErrorNoValue; unreadable otherwise.
AXElementProbe copyElementProbe(Accessibility& ax, const AXElement& element, const std::string& name);
/// AXPosition and AXSize as a screen rectangle (top-left origin), when both read as a point and a size.
std::optional<CGRect> absoluteFrame(Accessibility& ax, const AXElement& element);
}  // namespace SingleShotReads

}  // namespace corvane
