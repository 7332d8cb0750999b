#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ComputerUseMacOSVocabulary/EventTypes.hpp"

namespace corvane {

/// The mouse button of a click, with the platform's button number and event types.
class MouseButtonSelection {
public:
    enum Value : uint8_t { left, right, middle };

    constexpr MouseButtonSelection(Value value) : value_(value) {}  // NOLINT(google-explicit-constructor)

    /// Exactly "left", "right" or "middle" (case-sensitive); none for anything else.
    static constexpr std::optional<MouseButtonSelection> fromRawValue(std::string_view raw) {
        for (MouseButtonSelection button : allCases()) {
            if (button.rawValue() == raw) return button;
        }
        return std::nullopt;
    }
    /// left, right, middle.
    static constexpr std::array<MouseButtonSelection, 3> allCases() { return {left, right, middle}; }

    constexpr Value value() const { return value_; }
    constexpr std::string_view rawValue() const {
        constexpr std::array<std::string_view, 3> names = {"left", "right", "middle"};
        return names[value_];
    }
    /// Whether the click path can use an accessibility action in place of pointer events.
    constexpr bool hasAccessibilityAction() const { return value_ != middle; }
    /// kCGMouseButtonLeft, kCGMouseButtonRight, kCGMouseButtonCenter.
    constexpr uint32_t cgButton() const { return value_; }
    /// kCGEventLeftMouseDown, kCGEventRightMouseDown, kCGEventOtherMouseDown.
    constexpr CGEventType downEvent() const {
        constexpr std::array<CGEventType, 3> events = {CGEventType::leftMouseDown, CGEventType::rightMouseDown,
                                                       CGEventType::otherMouseDown};
        return events[value_];
    }
    /// kCGEventLeftMouseUp, kCGEventRightMouseUp, kCGEventOtherMouseUp.
    constexpr CGEventType upEvent() const {
        constexpr std::array<CGEventType, 3> events = {CGEventType::leftMouseUp, CGEventType::rightMouseUp,
                                                       CGEventType::otherMouseUp};
        return events[value_];
    }

    friend constexpr bool operator==(MouseButtonSelection, MouseButtonSelection) = default;

private:
    Value value_;
};

}  // namespace corvane
