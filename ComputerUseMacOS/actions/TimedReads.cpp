/*
 * Reads an element's attributes as typed values: role, parent and boolean all go through read,
 * which uses call and so shares its unanswered_ flag.
 */
#include "ComputerUseMacOS/actions/TimedReads.hpp"

#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"

namespace corvane {

std::optional<AXValue> TimedReads::read(const AXElement& element, const std::string& attribute) {
    AXValue value;
    // A failed read and one skipped after an unanswered call both end as an empty answer, so a
    // caller that must tell a hung application from a missing attribute has to ask unanswered().
    if (call([&] { return platform_.accessibility.copyAttributeValue(element, attribute, value); }) !=
        AXError::success) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> TimedReads::role(const AXElement& element) {
    const std::optional<AXValue> value = read(element, "AXRole");
    return value ? AXValueText::text(*value) : std::nullopt;
}

std::optional<AXElement> TimedReads::parent(const AXElement& element) {
    const std::optional<AXValue> value = read(element, "AXParent");
    if (!value || !value->is<AXElement>()) return std::nullopt;
    return *value->get<AXElement>();
}

std::optional<bool> TimedReads::boolean(const AXElement& element, const std::string& attribute) {
    const std::optional<AXValue> value = read(element, attribute);
    if (!value || !value->is<bool>()) return std::nullopt;
    return *value->get<bool>();
}

}  // namespace corvane
