#pragma once

#include <optional>
#include <string>
#include <utility>

#include "ComputerUseMacOS/accessibility/AccessibilityMessaging.hpp"
#include "ComputerUseMacOS/platform/Platform.hpp"

namespace corvane {

/// Accessibility calls of one check that stop at the first unanswered one: once the application left a call
/// unanswered, every later call answers empty at once, so a hung application costs one messaging timeout per
/// check, not one per call.
class TimedReads {
public:
    explicit TimedReads(Platform& platform) : platform_(platform) {}

    Platform& platform() { return platform_; }
    /// Whether a call went unanswered.
    bool unanswered() const { return unanswered_; }

    /// Runs one call, timed; after an unanswered call, answers AXError::cannotComplete without calling.
    template <typename Call>
    AXError call(Call&& call) {
        if (unanswered_) return AXError::cannotComplete;
        return AccessibilityMessaging::timedCall(platform_.clock, unanswered_, std::forward<Call>(call));
    }

    /// The attribute's value; none when the read fails.
    std::optional<AXValue> read(const AXElement& element, const std::string& attribute);
    /// "AXRole" as trimmed text.
    std::optional<std::string> role(const AXElement& element);
    /// "AXParent" when it is an element.
    std::optional<AXElement> parent(const AXElement& element);
    /// The attribute when it is a boolean.
    std::optional<bool> boolean(const AXElement& element, const std::string& attribute);

private:
    Platform platform_;  // a view of references, cheap to hold
    bool unanswered_ = false;
};

}  // namespace corvane
