#include "ComputerUseMacOSCore/actions/AccessibilityWindowIdentity.hpp"

#include <cmath>

namespace corvane {

std::optional<uint32_t> AccessibilityWindowIdentity::windowID(
    const std::function<std::optional<GetWindowAnswer>()>& getWindow,
    const std::function<WindowNumberAnswer()>& readWindowNumber) {
    const std::optional<GetWindowAnswer> direct = getWindow();
    if (direct && direct->code == codeSuccess && direct->windowNumber != 0) return direct->windowNumber;
    const bool unsupported =
        !direct || direct->code == codeAttributeUnsupported || direct->code == codeNoValue;

    const WindowNumberAnswer attribute = readWindowNumber();
    if (attribute.code == codeSuccess && attribute.kind == WindowNumberAnswer::Kind::number) {
        const double x = attribute.number;
        if (x > -1 && x < 4294967296.0 && x == std::trunc(x) && x != 0) return static_cast<uint32_t>(x);
        throw Failure{};
    }
    if ((attribute.code == codeNoValue || attribute.code == codeAttributeUnsupported) && unsupported) {
        return std::nullopt;
    }
    throw Failure{};
}

}  // namespace corvane
