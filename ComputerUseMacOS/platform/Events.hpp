#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ComputerUseMacOSVocabulary/EventTypes.hpp"

namespace corvane {

/// Event creation and posting.
class EventSystem {
public:
    virtual ~EventSystem() = default;

    /// CGEventSourceCreate(kCGEventSourceStateCombinedSessionState): whether a source can be had.
    virtual bool createEventSource() = 0;
    /// CGEventCreateMouseEvent: none when the event cannot be created.
    virtual std::optional<SyntheticEvent> createMouseEvent(bool withSource, CGEventType type, CGPoint location,
                                                           uint32_t button) = 0;
    /// CGEventCreateKeyboardEvent (no source): none when the event cannot be created.
    virtual std::optional<SyntheticEvent> createKeyboardEvent(uint16_t virtualKey, bool keyDown) = 0;
    /// CGEventCreateScrollWheelEvent2 (no source, two wheels): none when the event cannot be created.
    virtual std::optional<SyntheticEvent> createScrollWheelEvent(uint32_t units, int32_t wheel1, int32_t wheel2) = 0;
    /// CGEventPost: deliver to the system event stream (whatever is frontmost receives it).
    virtual void post(uint32_t tap, const SyntheticEvent& event) = 0;
    /// CGEventPostToPid: deliver to one process.
    virtual void postToPid(int32_t pid, const SyntheticEvent& event) = 0;
    /// Posts the keyboard events of one text or chord in order, as `post` does each, meant for the window with
    /// that number (the snapshot's). A backend that prepares for the whole sequence (a keyboard map that must
    /// hold its characters while they are typed) sees it at once, and one that can ask which window holds the
    /// keyboard focus stops at the first key that would go elsewhere.
    virtual void postAll(uint32_t tap, const std::vector<SyntheticEvent>& events, uint32_t windowNumber) {
        (void)windowNumber;
        for (const SyntheticEvent& event : events) post(tap, event);
    }
};

}  // namespace corvane
