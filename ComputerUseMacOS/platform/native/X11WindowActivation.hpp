#pragma once

#include <X11/Xlib.h>

namespace corvane {

/// Brings a client window forward the way a pager does and tells when it is forward. The window manager is asked
/// through `_NET_ACTIVE_WINDOW` (source indication 2) with a real server timestamp, since a manager that keeps
/// focus-stealing prevention may refuse a request stamped CurrentTime or one older than the user's last input.
/// The request is confirmed only when both the manager (the root's `_NET_ACTIVE_WINDOW`) and the X server (the
/// input focus) name the window; either one alone is not enough: the manager can report a window active before it
/// has given it the focus, and the focus can sit in a window the manager never activated.
///
/// Uses the caller's display connection and holds no lock of its own: every call must hold the connection's lock.
class X11WindowActivation {
public:
    X11WindowActivation(Display* display, Window root);
    ~X11WindowActivation();
    X11WindowActivation(const X11WindowActivation&) = delete;
    X11WindowActivation& operator=(const X11WindowActivation&) = delete;

    /// The server's time now: the time of the PropertyNotify a zero-length append to a property of a window of
    /// our own produces. CurrentTime when the server sent none.
    Time serverTime();
    /// Sends the activation request for the client window `window`.
    void request(Window window);
    /// Whether the window manager's active window is `window` and the X input focus lies within its top-level.
    bool confirmed(Window window);
    /// The root's child that holds `window` (the manager's frame around it, or the window itself); None when
    /// the window is gone.
    Window topLevelOf(Window window);

private:
    Display* display_;
    Window root_;
    Window stamp_ = None;
    Atom stampProperty_;
    Atom activeWindow_;
};

}  // namespace corvane
