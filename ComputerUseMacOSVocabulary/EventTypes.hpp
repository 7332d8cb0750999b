#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ComputerUseMacOSVocabulary/Geometry.hpp"

namespace corvane {

/// Event types with the platform's numbers.
enum class CGEventType : uint32_t {
    null = 0,
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    scrollWheel = 22,
    otherMouseDown = 25,
    otherMouseUp = 26,
    otherMouseDragged = 27,
};

inline constexpr uint32_t kCGEventSourceStateCombinedSessionState = 0;
inline constexpr uint32_t kCGHIDEventTap = 0;
inline constexpr uint32_t kCGScrollEventUnitPixel = 0;
inline constexpr uint32_t kCGScrollEventUnitLine = 1;
inline constexpr uint32_t kCGMouseEventClickState = 1;

/// Modifier flags with the platform's bits.
inline constexpr uint64_t kCGEventFlagMaskAlphaShift = 0x00010000;
inline constexpr uint64_t kCGEventFlagMaskShift = 0x00020000;
inline constexpr uint64_t kCGEventFlagMaskControl = 0x00040000;
inline constexpr uint64_t kCGEventFlagMaskAlternate = 0x00080000;
inline constexpr uint64_t kCGEventFlagMaskCommand = 0x00100000;
inline constexpr uint64_t kCGEventFlagMaskSecondaryFn = 0x00800000;

/// A synthetic input event. Creation goes through EventSystem (it may fail); the setters of the platform
/// (flags, location, Unicode string, integer fields) are plain writes to these fields.
struct SyntheticEvent {
    CGEventType type = CGEventType::null;
    bool fromCombinedSessionSource = false;  ///< created with the combined-session event source
    CGPoint location;
    uint32_t mouseButton = 0;
    uint64_t flags = 0;
    uint16_t keyCode = 0;
    bool keyDown = false;
    std::u16string unicodeString;  ///< CGEventKeyboardSetUnicodeString
    uint32_t scrollUnits = kCGScrollEventUnitLine;
    int32_t wheel1 = 0;
    int32_t wheel2 = 0;
    std::map<uint32_t, int64_t> integerFields;  ///< CGEventSetIntegerValueField (1: click state, 51: window number)
    std::optional<CGPoint> windowLocation;      ///< set through the private CGEventSetWindowLocation

    int64_t integerField(uint32_t field) const {
        auto it = integerFields.find(field);
        return it == integerFields.end() ? 0 : it->second;
    }

    /// The events as a backend creates them once its event source allows it: the fields the creation sets.
    static SyntheticEvent mouse(bool withSource, CGEventType type, CGPoint location, uint32_t button) {
        SyntheticEvent event;
        event.type = type;
        event.fromCombinedSessionSource = withSource;
        event.location = location;
        event.mouseButton = button;
        return event;
    }
    static SyntheticEvent keyboard(uint16_t virtualKey, bool keyDown) {
        SyntheticEvent event;
        event.type = keyDown ? CGEventType::keyDown : CGEventType::keyUp;
        event.keyCode = virtualKey;
        event.keyDown = keyDown;
        return event;
    }
    static SyntheticEvent scrollWheel(uint32_t units, int32_t wheel1, int32_t wheel2) {
        SyntheticEvent event;
        event.type = CGEventType::scrollWheel;
        event.scrollUnits = units;
        event.wheel1 = wheel1;
        event.wheel2 = wheel2;
        return event;
    }
};

/// The process serial number the private event-record entry points address a process by.
struct ProcessSerialNumber {
    uint32_t highLongOfPSN = 0;
    uint32_t lowLongOfPSN = 0;
};

/// A private event record for the window server: 248 bytes, multi-byte values little-endian.
using EventRecord = std::array<uint8_t, 248>;

}  // namespace corvane
