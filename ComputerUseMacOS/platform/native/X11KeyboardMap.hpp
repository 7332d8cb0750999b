#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <vector>

namespace corvane {

/// How one keysym is typed on the keyboard as it is mapped now: its key and the modifier keys that select the
/// symbol's shift level in the current group.
struct X11KeyStroke {
    unsigned keycode = 0;
    std::vector<unsigned> modifierKeycodes;  ///< pressed before the key, released after it
};

/// A copy of the X server's keyboard map (XKB: key types, symbols per group and level, the modifier map) with
/// the lookups that typing needs. A copy goes stale when the map changes; the owner reads a new one then.
class X11KeyboardMap {
public:
    /// The server's map now; none without the XKB extension or when the server sends none.
    static std::optional<X11KeyboardMap> read(Display* display);

    /// The stroke that types `keysym` in `group` while `lockedModifiers` are locked (Caps Lock, Num Lock): the
    /// lowest level of a key that gives the symbol there and whose modifiers the map has keys for. None when no
    /// key gives it.
    std::optional<X11KeyStroke> stroke(unsigned long keysym, int group, unsigned lockedModifiers) const;
    /// Keycodes that carry no symbol in any group and no modifier: free to hold a symbol for a while.
    std::vector<unsigned> spareKeycodes() const;
    /// Puts `keysyms[i]` on `keycodes[i]` alone, at one level (NoSymbol empties the key), in this copy and on the
    /// server in one request, whatever the keycodes' spread: one announcement to every client for them all.
    /// Other keys are sent as this copy holds them, so the copy must be fresh. False when the server was not asked.
    bool lend(Display* display, const std::vector<unsigned>& keycodes, const std::vector<unsigned long>& keysyms);
    /// The symbol a keycode holds at its first group and level; NoSymbol when it holds none.
    unsigned long firstSymbol(unsigned keycode) const;
    unsigned minKeycode() const;
    unsigned maxKeycode() const;

private:
    struct Free {
        void operator()(XkbDescPtr map) const { XkbFreeKeyboard(map, 0, True); }
    };
    explicit X11KeyboardMap(XkbDescPtr map) : map_(map, Free{}) {}
    /// The level of `keycode`'s type in `group` that `modifiers` select.
    int levelOf(unsigned keycode, int group, unsigned modifiers) const;
    /// A key that sets the modifier `bit` when pressed (a shift-like key, never a lock).
    std::optional<unsigned> modifierKey(unsigned bit) const;

    std::shared_ptr<XkbDescRec> map_;
};

}  // namespace corvane
