#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "ComputerUseMacOS/platform/Events.hpp"

namespace corvane {

/// Foreground input on an X11 display through the XTest extension: pointer, wheel and key events as the server's
/// own devices would send them, to whatever window the pointer or the keyboard focus selects. Keys are looked up
/// in the server's live keyboard map at each press. Every key and button this pressed is recorded until released,
/// and whatever is still held when a press cannot be completed or the system is destroyed is released, so no
/// path leaves a key down. A button press whose point lies in a window other than the focused one (a window kept
/// above it) is not sent: `post` throws "window_not_focused" instead. Delivery to one process is not something X11
/// offers: `postToPid` delivers nothing.
class X11EventSystem final : public EventSystem {
public:
    /// Its own connection to the display named by DISPLAY (none: no events can be created).
    X11EventSystem();
    ~X11EventSystem() override;
    X11EventSystem(const X11EventSystem&) = delete;
    X11EventSystem& operator=(const X11EventSystem&) = delete;

    bool createEventSource() override;
    std::optional<SyntheticEvent> createMouseEvent(bool withSource, CGEventType type, CGPoint location,
                                                   uint32_t button) override;
    std::optional<SyntheticEvent> createKeyboardEvent(uint16_t virtualKey, bool keyDown) override;
    std::optional<SyntheticEvent> createScrollWheelEvent(uint32_t units, int32_t wheel1, int32_t wheel2) override;
    void post(uint32_t tap, const SyntheticEvent& event) override;
    void postToPid(int32_t pid, const SyntheticEvent& event) override;

    /// Releases every key and button still held by this system.
    void releaseAll();

private:
    /// A key on the live map: its keycode and whether its symbol sits on the shifted level.
    struct MappedKey {
        unsigned keycode = 0;
        bool shifted = false;
    };
    std::optional<MappedKey> mapKeysym(unsigned long keysym) const;
    void postKey(const SyntheticEvent& event);
    void postPointer(const SyntheticEvent& event);
    void postScroll(const SyntheticEvent& event);
    void press(unsigned keycode);
    void release(unsigned keycode);
    /// Whether the top-level window under `point` is the one holding the keyboard focus.
    bool pointReachesFocusedWindow(CGPoint point) const;
    Window topLevelOf(Window window) const;

    Display* display_ = nullptr;
    bool extension_ = false;
    std::set<unsigned> heldKeys_;
    std::set<unsigned> heldButtons_;
    /// What each virtual key's press pressed, so that its release releases the same keys.
    std::map<uint16_t, std::vector<unsigned>> pressedByVirtualKey_;
    /// What the last character's press pressed (the release of a character carries no character).
    std::vector<unsigned> pressedByCharacter_;
};

}  // namespace corvane
