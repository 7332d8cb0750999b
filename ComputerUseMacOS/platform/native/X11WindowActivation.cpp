#include "ComputerUseMacOS/platform/native/X11WindowActivation.hpp"

#include <X11/Xatom.h>

namespace corvane {

X11WindowActivation::X11WindowActivation(Display* display, Window root)
    : display_(display),
      root_(root),
      stampProperty_(XInternAtom(display, "_CORVANE_TIMESTAMP", False)),
      activeWindow_(XInternAtom(display, "_NET_ACTIVE_WINDOW", False)) {
    // Never mapped: it only carries the property whose change notification tells the server's time.
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    stamp_ = XCreateWindow(display_, root_, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask,
                           &attributes);
}

X11WindowActivation::~X11WindowActivation() {
    if (stamp_ != None) XDestroyWindow(display_, stamp_);
}

Time X11WindowActivation::serverTime() {
    if (stamp_ == None) return CurrentTime;
    XChangeProperty(display_, stamp_, stampProperty_, XA_STRING, 8, PropModeAppend, nullptr, 0);
    // The server sends the notification before it answers the synchronising request, so after XSync it is queued.
    XSync(display_, False);
    Time time = CurrentTime;
    XEvent event;
    while (XCheckTypedWindowEvent(display_, stamp_, PropertyNotify, &event)) {
        if (event.xproperty.atom == stampProperty_) time = event.xproperty.time;
    }
    return time;
}

void X11WindowActivation::request(Window window) {
    const Time time = serverTime();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = activeWindow_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: honoured without the application's own user time
    event.xclient.data.l[1] = static_cast<long>(time);
    event.xclient.data.l[2] = None;
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
}

Window X11WindowActivation::topLevelOf(Window window) {
    while (window != None && window != root_) {
        Window parentRoot = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, window, &parentRoot, &parent, &children, &count)) return None;
        if (children) XFree(children);
        if (parent == root_) return window;
        window = parent;
    }
    return None;
}

bool X11WindowActivation::confirmed(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, root_, activeWindow_, 0, 1, False, XA_WINDOW, &type, &format, &count, &remaining,
                           &data) != Success) {
        return false;
    }
    const bool active = data && type == XA_WINDOW && format == 32 && count == 1 &&
                        reinterpret_cast<unsigned long*>(data)[0] == window;
    if (data) XFree(data);
    if (!active) return false;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == None || focus == PointerRoot) return false;
    const Window frame = topLevelOf(window);
    return frame != None && topLevelOf(focus) == frame;
}

}  // namespace corvane
