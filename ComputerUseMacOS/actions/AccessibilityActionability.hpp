#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ComputerUseMacOS/actions/TimedReads.hpp"
#include "ComputerUseMacOS/platform/Platform.hpp"
#include "ComputerUseMacOSCore/actions/ElementActionabilityAccessibility.hpp"

namespace corvane {

/// The element view of one enabled check or pointer-target resolution over the accessibility API. Retries
/// stop at `deadline` (on the platform's clock) or at the first call the application leaves unanswered.
class AccessibilityActionability {
public:
    using Element = AXElement;

    static constexpr double retryPauseSeconds = 0.05;

    AccessibilityActionability(Platform& platform, int32_t pid, double deadline);

    /// Whether a call went unanswered; every later call then answered empty without asking.
    bool unanswered() const { return reads_.unanswered(); }

    std::optional<bool> isEnabled(const AXElement& element);
    std::optional<CGRect> frame(const AXElement& element);
    std::optional<std::string> role(const AXElement& element) { return reads_.role(element); }
    std::optional<AXElement> parent(const AXElement& element) { return reads_.parent(element); }
    bool isSame(const AXElement& a, const AXElement& b) { return a == b; }
    bool isModal(const AXElement& element) { return reads_.boolean(element, "AXModal") == true; }
    std::optional<AXElement> element(CGPoint point);
    /// Throws "action_timeout" when the application leaves the request unanswered.
    bool scrollToVisible(const AXElement& element);
    bool waitBeforeRetry();

    AXElement appElement;
    double deadline;

private:
    TimedReads reads_;
};

static_assert(ElementActionabilityAccessibility<AccessibilityActionability>);

}  // namespace corvane
