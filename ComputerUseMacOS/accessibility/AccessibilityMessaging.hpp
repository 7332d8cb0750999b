#pragma once

#include <optional>
#include <string>

#include "ComputerUseMacOS/platform/Clock.hpp"
#include "ComputerUseMacOSVocabulary/AXTypes.hpp"

namespace corvane {

/// How long accessibility calls wait for an application, and how a call that an application left unanswered
/// is told apart from one that merely failed.
struct AccessibilityMessaging {
    /// The messaging timeout set on the system-wide element; calls to an application wait this long.
    static constexpr double timeoutSeconds = 3.0;
    /// A call failing with kAXErrorCannotComplete after at least this long on the clock went unanswered.
    static constexpr double unansweredThresholdSeconds = 2.7;

    /// Whether a call that returned `error` after `elapsedSeconds` went unanswered.
    static bool isUnanswered(AXError error, double elapsedSeconds) {
        return error == AXError::cannotComplete && elapsedSeconds >= unansweredThresholdSeconds;
    }

    /// Runs one accessibility call, timed on the clock; sets `unanswered` (never clears it) when the
    /// application did not answer. Returns the call's error code.
    template <typename Call>
    static AXError timedCall(Clock& clock, bool& unanswered, Call&& call) {
        const double started = clock.now();
        const AXError error = call();
        if (isUnanswered(error, clock.now() - started)) unanswered = true;
        return error;
    }

    /// The message of "action_timeout" for an application that stopped answering accessibility calls.
    static std::string appNotResponding(const std::optional<std::string>& name);

    /// Throws ProviderError "action_timeout" with `appNotResponding(name)`.
    [[noreturn]] static void throwAppNotResponding(const std::optional<std::string>& name);
};

}  // namespace corvane
