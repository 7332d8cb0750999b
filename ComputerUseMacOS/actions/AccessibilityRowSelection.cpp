/*
 * Reads and writes the selection state of rows and waits for a selection to show up. Reads share
 * one timed reader that remembers an unanswered call, while writes are timed separately and throw
 * when unanswered.
 */
#include "ComputerUseMacOS/actions/AccessibilityRowSelection.hpp"

#include "ComputerUseMacOS/actions/Actions.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionTrustSettling.hpp"

namespace corvane {

bool AccessibilityRowSelection::isSettable(const std::string& attribute, const AXElement& element) {
    bool settable = false;
    Accessibility& ax = reads_.platform().accessibility;
    // The flag counts only after a successful call, so a failed query reads as not settable.
    return reads_.call([&] { return ax.isAttributeSettable(element, attribute, settable); }) == AXError::success &&
           settable;
}

bool AccessibilityRowSelection::setSelected(const AXElement& element) { return write("AXSelected", element, true); }

bool AccessibilityRowSelection::setSelection(const std::string& attribute, const AXElement& container,
                                             const AXElement& element) {
    return write(attribute, container, AXValue::Array{AXValue(element)});
}

bool AccessibilityRowSelection::write(const std::string& attribute, const AXElement& element, const AXValue& value) {
    Platform& platform = reads_.platform();
    bool unanswered = false;
    const AXError written = AccessibilityMessaging::timedCall(
        platform.clock, unanswered, [&] { return platform.accessibility.setAttributeValue(element, attribute, value); });
    // An unanswered write may still take effect later, so it is raised as an error and not
    // returned as false, which would invite another attempt.
    if (unanswered) actions::throwUnansweredWrite("the " + attribute + " write");
    return written == AXError::success;
}

bool AccessibilityRowSelection::settles(const std::function<bool()>& condition) {
    Clock& clock = reads_.platform().clock;
    const double deadline = clock.now() + settleTimeoutMs / 1000.0;
    std::optional<bool> last;
    PermissionTrustSettling::settle(
        settleTimeoutMs, settleIntervalMs, [&](int64_t ms) { clock.sleep(static_cast<double>(ms) / 1000.0); },
        [&] {
            // True here only ends the polling; the verdict stays whatever the condition last gave.
            // The clock test also bounds slow conditions, since their reads use up the 300 ms too.
            if (reads_.unanswered() || clock.now() >= deadline) return true;
            last = condition();
            return *last;
        });
    // Without a single evaluated condition the answer is false.
    return last.value_or(false);
}

}  // namespace corvane
