/*
 * Builds the wording of the unanswered-application timeout and throws it as a coded error; the
 * thrower hands its optional name to the builder, so both share one text.
 */
#include "ComputerUseMacOS/accessibility/AccessibilityMessaging.hpp"

#include <cstdio>

#include "ComputerUseMacOS/protocol/ProviderError.hpp"

namespace corvane {

std::string AccessibilityMessaging::appNotResponding(const std::optional<std::string>& name) {
    char seconds[32];
    // One decimal place turns the timeout of 3.0 into "3.0", so the message follows the constant
    // when it changes.
    std::snprintf(seconds, sizeof seconds, "%.1f", timeoutSeconds);
    const std::string who = name ? "'" + *name + "'" : "The app";
    return who + " is not answering accessibility requests (no reply within " + seconds +
           " s); it may be busy or hung. Wait until it responds, then retry.";
}

void AccessibilityMessaging::throwAppNotResponding(const std::optional<std::string>& name) {
    throw ProviderError::coded("action_timeout", appNotResponding(name));
}

}  // namespace corvane
