#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "ComputerUseMacOS/platform/Events.hpp"
#include "ComputerUseMacOS/platform/native/X11KeyboardMap.hpp"
#include "ComputerUseMacOS/platform/native/X11WindowActivation.hpp"

namespace corvane {

/// Foreground input on an X11 display through the XTest extension: pointer, wheel and key events as the server's
/// own devices would send them, to whatever window the pointer or the keyboard focus selects. Keys are looked up
/// in a copy of the server's keyboard map (XKB), read again whenever the server announces a change, in the current
/// group and with the modifiers that select the symbol's level; a character no key gives is put on a spare keycode
/// (one with no symbols) for as long as the text that needs it is typed, several at once, and the keycodes are
/// emptied again afterwards on every path. Every key and button this pressed is recorded until released, and
/// whatever is still held when a press cannot be completed or the system is destroyed is released, so no path
/// leaves a key down.
///
/// The fence, asked of the X server before anything is sent: a move, button press or wheel turn whose point lies
/// in a window other than the focused one (a window kept above it) is not sent, and a key press is not sent while
/// the input focus lies outside the window the window manager has active, or outside the window the keys are
/// meant for (`postAll`'s window number, a client window's X id); `post` throws "window_not_focused" instead. Delivery to one process is not something X11 offers: `postToPid` delivers nothing.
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
    void postAll(uint32_t tap, const std::vector<SyntheticEvent>& events, uint32_t windowNumber) override;
    void postToPid(int32_t pid, const SyntheticEvent& event) override;

    /// Releases every key and button still held by this system.
    void releaseAll();

    /// What the last sequence cost the keyboard map: requests that put characters on spare keycodes (each one
    /// notifies every client of the display), and the characters typed through them.
    struct Remaps {
        size_t requests = 0;
        size_t characters = 0;
        double requestSeconds = 0;  ///< in the requests themselves, answered, without the waits before them
    };
    Remaps lastRemaps() const { return lastRemaps_; }

private:
    void postOne(const SyntheticEvent& event);
    void postKey(const SyntheticEvent& event);
    void postPointer(const SyntheticEvent& event);
    void postScroll(const SyntheticEvent& event);
    /// Presses the stroke's modifiers not already down, then its key; what it pressed is appended to `pressed`.
    void pressStroke(const X11KeyStroke& stroke, std::vector<unsigned>& pressed);
    void press(unsigned keycode);
    void release(unsigned keycode);
    /// The stroke of a keysym: from the map, else from a spare keycode (remapping the next batch of characters
    /// the sequence needs); none when neither has it.
    std::optional<X11KeyStroke> strokeOf(unsigned long keysym);
    /// Reads the keyboard map again if the server announced a change, and the current group and locks.
    void refreshKeyboard();
    /// The keyboard's own stroke for a keysym (not one through a lent keycode).
    std::optional<X11KeyStroke> mappedStroke(unsigned long keysym) const;
    /// Puts the symbols on the spare keycodes (NoSymbol: empty), after the last key typed through one has had
    /// its grace.
    bool lendSpares(const std::vector<unsigned long>& symbols);
    /// Empties the spare keycodes this put characters on.
    void restoreSpares();
    /// Throws "window_not_focused" (everything released) unless the input focus lies in the active window, and
    /// in the sequence's window where it names one.
    void requireFocusInActiveWindow();
    /// Whether the top-level window under `point` is the one holding the keyboard focus.
    bool pointReachesFocusedWindow(CGPoint point);

    Display* display_ = nullptr;
    bool extension_ = false;
    int xkbEvent_ = -1;
    std::unique_ptr<X11WindowActivation> windows_;
    std::optional<X11KeyboardMap> keyboard_;
    bool keyboardStale_ = true;
    int group_ = 0;
    unsigned lockedModifiers_ = 0;
    /// Spare keycodes and the keysym each holds now (NoSymbol: empty).
    std::vector<unsigned> spares_;
    std::vector<unsigned long> spareSymbols_;
    /// The character keysyms of the sequence being posted, in order, and how far typing has come.
    std::vector<unsigned long> upcoming_;
    size_t upcomingAt_ = 0;
    bool inSequence_ = false;
    Window sequenceWindow_ = None;
    Remaps remaps_, lastRemaps_;
    /// When a key was last typed through a lent keycode; none since the last change of the lent symbols.
    std::optional<std::chrono::steady_clock::time_point> lentKeyPressed_;
    static constexpr std::chrono::milliseconds lentKeyGrace{50};
    std::set<unsigned> heldKeys_;
    std::set<unsigned> heldButtons_;
    /// What each virtual key's press pressed, so that its release releases the same keys.
    std::map<uint16_t, std::vector<unsigned>> pressedByVirtualKey_;
    /// What the last character's press pressed (the release of a character carries no character).
    std::vector<unsigned> pressedByCharacter_;
};

}  // namespace corvane
