/*
 * Asks the direct call first and the attribute second, and reports absence only when both say so;
 * other outcomes without a usable number throw.
 */
#include "ComputerUseMacOSCore/actions/AccessibilityWindowIdentity.hpp"

#include <cmath>

namespace corvane {

std::optional<uint32_t> AccessibilityWindowIdentity::windowID(
    const std::function<std::optional<GetWindowAnswer>()>& getWindow,
    const std::function<WindowNumberAnswer()>& readWindowNumber) {
    const std::optional<GetWindowAnswer> direct = getWindow();
    if (direct && direct->code == AXError::success && direct->windowNumber != 0) return direct->windowNumber;
    // A success carrying number 0 does not count as unsupported, so a missing attribute after it
    // throws.
    const bool unsupported =
        !direct || direct->code == AXError::attributeUnsupported || direct->code == AXError::noValue;

    const WindowNumberAnswer attribute = readWindowNumber();
    if (attribute.code == AXError::success && attribute.kind == WindowNumberAnswer::Kind::number) {
        const double x = attribute.number;
        // The cast needs a whole number in range: 4294967295 passes, while 4294967296, 1.5, 0 and
        // NaN throw.
        if (x > -1 && x < 4294967296.0 && x == std::trunc(x) && x != 0) return static_cast<uint32_t>(x);
        throw Failure{};
    }
    if ((attribute.code == AXError::noValue || attribute.code == AXError::attributeUnsupported) && unsupported) {
        return std::nullopt;
    }
    throw Failure{};
}

}  // namespace corvane
