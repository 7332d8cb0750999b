#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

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

    static constexpr int32_t codeSuccess = 0;
    static constexpr int32_t codeAttributeUnsupported = -25205;
    static constexpr int32_t codeNoValue = -25212;

    /// The private call's answer: its error code and the number it wrote.
    struct GetWindowAnswer {
        int32_t code = 0;
        uint32_t windowNumber = 0;
    };
    /// The attribute read's answer: its error code and what the value was.
    struct WindowNumberAnswer {
        enum class Kind { none, number, boolean, other };
        int32_t code = 0;
        Kind kind = Kind::none;
        double number = 0;
    };

    /// `getWindow` answers nothing when the private entry point is missing; `readWindowNumber` is called only
    /// when the private call gave no number. Throws Failure when the number is unreadable.
    static std::optional<uint32_t> windowID(const std::function<std::optional<GetWindowAnswer>()>& getWindow,
                                            const std::function<WindowNumberAnswer()>& readWindowNumber);
};

}  // namespace corvane
