/*
 * Performs accessibility actions and reads values back for the other actions. Calls into the app
 * are timed, so that a missing reply can be told apart from a refusal. settledValueReadback polls
 * an element after a write until the caller's predicate accepts the value, a read fails or half a
 * second has passed.
 */
#include "ComputerUseMacOS/accessibility/AccessibilityMessaging.hpp"
#include "ComputerUseMacOS/actions/Actions.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionTrustSettling.hpp"
#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane::actions {

void throwUnansweredWrite(const std::string& what) {
    throw ProviderError::coded("action_timeout",
                               "the app did not answer " + what +
                                   " within 3.0 s; it may be busy or showing a dialog, and the action may already "
                                   "have taken effect. Run get-app-state to check before retrying.");
}

bool performAction(Platform& platform, const AXElement& element, const std::string& action) {
    Accessibility& ax = platform.accessibility;
    bool unanswered = false;
    std::vector<std::string> names;
    const AXError listed =
        AccessibilityMessaging::timedCall(platform.clock, unanswered, [&] { return ax.copyActionNames(element, names); });
    // Nothing has been performed yet, so this is a plain unresponsive app. The same silence after
    // the perform call below is reported differently, because the action may already have
    // happened.
    if (unanswered) AccessibilityMessaging::throwAppNotResponding(std::nullopt);
    // False covers three cases: the names could not be listed, the action is not among them, or
    // the app returned an error on performing it.
    if (listed != AXError::success) return false;
    bool offered = false;
    for (const std::string& name : names) offered = offered || UnicodeText::caseInsensitiveEqual(name, action);
    if (!offered) return false;

    const AXError performed =
        AccessibilityMessaging::timedCall(platform.clock, unanswered, [&] { return ax.performAction(element, action); });
    if (unanswered) throwUnansweredWrite(action);
    return performed == AXError::success;
}

std::optional<AXValue> settledValueReadback(Platform& platform, const AXElement& element,
                                            const std::function<bool(const AXValue&)>& settled) {
    constexpr int64_t timeoutMs = 500;
    constexpr int64_t intervalMs = 25;
    Clock& clock = platform.clock;
    const double deadline = clock.now() + timeoutMs / 1000.0;
    std::optional<AXValue> last;
    PermissionTrustSettling::settle(
        timeoutMs, intervalMs, [&](int64_t ms) { clock.sleep(static_cast<double>(ms) / 1000.0); },
        [&] {
            AXValue value;
            if (platform.accessibility.copyAttributeValue(element, "AXValue", value) != AXError::success) {
                // A failed read ends the wait and clears any earlier value, so the caller gets
                // nothing instead of a stale reading.
                last.reset();
                return true;
            }
            last = value;
            // The clock is checked here as well because reads take time too: twenty pauses of 25
            // ms already fill the 500 ms before any read is counted. At the deadline the last
            // value is returned even if it never settled.
            return clock.now() >= deadline || settled(*last);
        });
    return last;
}

}  // namespace corvane::actions
