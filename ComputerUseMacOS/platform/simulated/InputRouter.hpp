#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ComputerUseMacOS/platform/simulated/DesktopBehaviour.hpp"
#include "ComputerUseMacOS/platform/simulated/TextEditing.hpp"

namespace corvane::simulated {

/// Delivers synthetic input as a window server and its applications would: pointer events reach the window
/// under the point (foreground) or the process's target window (background, event field 51), key events the
/// focused element of the key window; presses, typing, scrolling and drags change the desktop.
class InputRouter {
public:
    InputRouter(DesktopState& state, VirtualClock& clock)
        : s_(state), clock_(clock), behaviour_(state, clock), tree_(behaviour_.tree()) {}

    /// An event posted to the system event stream (toPid 0) or to one process.
    void deliver(const SyntheticEvent& event, int32_t toPid);
    /// A 248-byte event record for a process; the status the scene gives (0: accepted).
    int32_t postRecord(int32_t pid, const EventRecord& record);

private:
    struct Target {
        uint64_t window = 0;
        uint64_t element = 0;
    };
    Target pointerTarget(const SyntheticEvent& event, int32_t toPid);
    void pointer(const SyntheticEvent& event, int32_t toPid, DeliveredEvent& log);
    void key(const SyntheticEvent& event, int32_t toPid, DeliveredEvent& log);
    void click(uint64_t element, int64_t clickState);
    void typeInto(SimElement& element, const SyntheticEvent& event);
    /// The field's selection; without one, a caret at the end of its text.
    AXRange selectionOf(const SimElement& element) const;
    /// Applies a key edit to the field's text and puts the caret where the edit says.
    void edit(SimElement& element, const std::function<AXRange(std::string&, TextEditing::TextCursor&)>& change);
    void insertText(SimElement& element, std::string_view text);
    void focusNext(uint64_t from, uint64_t window);
    uint64_t pressable(uint64_t element) const;

    DesktopState& s_;
    VirtualClock& clock_;
    DesktopBehaviour behaviour_;
    AccessibilityTree& tree_;
};

}  // namespace corvane::simulated
