#pragma once

#include <optional>
#include <string>

namespace corvane {

struct AccessibilityMessaging {
    /// The messaging timeout set on the system-wide element; calls to an application wait this long.
    static constexpr double timeoutSeconds = 3.0;

    /// The message of "action_timeout" for an application that stopped answering accessibility calls.
    static std::string appNotResponding(const std::optional<std::string>& name);
};

}  // namespace corvane
