#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include "ComputerUseMacOSVocabulary/AXTypes.hpp"

namespace corvane {

/// The window-server number of an accessibility element, from the private window call or the
/// "AXWindowNumber" attribute. Tells "this element has no window number" (nothing) apart from "the number
/// could not be read" (Failure).
struct AccessibilityWindowIdentity {
    struct Failure : std::exception {
        enum class Kind { unreadable };
        Kind kind = Kind::unreadable;
        const char* what() const noexcept override { return "window number unreadable"; }
    };

    /// The private call's answer: its error code and the number it wrote.
    struct GetWindowAnswer {
        AXError code = AXError::success;
        uint32_t windowNumber = 0;
    };
    /// The attribute read's answer: its error code and what the value was.
    struct WindowNumberAnswer {
        enum class Kind { none, number, boolean, other };
        AXError code = AXError::success;
        Kind kind = Kind::none;
        double number = 0;
    };

    /// `getWindow` answers nothing when the private entry point is missing; `readWindowNumber` is called only
    /// when the private call gave no number. Throws Failure when the number is unreadable.
    static std::optional<uint32_t> windowID(const std::function<std::optional<GetWindowAnswer>()>& getWindow,
                                            const std::function<WindowNumberAnswer()>& readWindowNumber);
};

}  // namespace corvane
