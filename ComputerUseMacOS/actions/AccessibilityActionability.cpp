/*
 * Answers the questions that enabled checks and pointer targeting ask about an element, and paces
 * their retries. Most questions go through one timed reader, whose record of an unanswered call
 * also ends the retries; scrolling is performed as an action outside that reader.
 */
#include "ComputerUseMacOS/actions/AccessibilityActionability.hpp"

#include <cmath>

#include "ComputerUseMacOS/actions/Actions.hpp"

namespace corvane {

AccessibilityActionability::AccessibilityActionability(Platform& platform, int32_t pid, double deadline)
    : appElement(platform.accessibility.createApplication(pid)), deadline(deadline), reads_(platform) {}

std::optional<bool> AccessibilityActionability::isEnabled(const AXElement& element) {
    return reads_.boolean(element, "AXEnabled");
}

std::optional<CGRect> AccessibilityActionability::frame(const AXElement& element) {
    const std::optional<AXValue> position = reads_.read(element, "AXPosition");
    const std::optional<AXValue> size = reads_.read(element, "AXSize");
    if (!position || !size || !position->is<CGPoint>() || !size->is<CGSize>()) return std::nullopt;
    return CGRect{*position->get<CGPoint>(), *size->get<CGSize>()};
}

std::optional<AXElement> AccessibilityActionability::element(CGPoint point) {
    // The conversion comes before the finiteness test because a coordinate such as 1e39 is finite
    // as a double but beyond the range of a float.
    const float x = static_cast<float>(point.x), y = static_cast<float>(point.y);
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    AXElement hit;
    Accessibility& ax = reads_.platform().accessibility;
    if (reads_.call([&] { return ax.copyElementAtPosition(appElement, CGPoint{x, y}, hit); }) != AXError::success) {
        return std::nullopt;
    }
    return hit;
}

bool AccessibilityActionability::scrollToVisible(const AXElement& element) {
    return actions::performAction(reads_.platform(), element, "AXScrollToVisible");
}

bool AccessibilityActionability::waitBeforeRetry() {
    Clock& clock = reads_.platform().clock;
    // The pause must end before the deadline: with exactly 0.05 s left there is no further retry.
    if (unanswered() || deadline <= clock.now() + retryPauseSeconds) return false;
    clock.sleep(retryPauseSeconds);
    return true;
}

}  // namespace corvane
