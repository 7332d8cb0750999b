#include "ComputerUseMacOS/platform/native/X11EventSystem.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <limits>

#include "ComputerUseMacOS/protocol/ProviderError.hpp"

namespace corvane {
namespace {

/// The virtual key codes the chord parser produces, as X keysyms.
unsigned long keysymOfVirtualKey(uint16_t key) {
    static const std::map<uint16_t, unsigned long> symbols = {
        {0, XK_a},          {1, XK_s},           {2, XK_d},         {3, XK_f},          {4, XK_h},
        {5, XK_g},          {6, XK_z},           {7, XK_x},         {8, XK_c},          {9, XK_v},
        {11, XK_b},         {12, XK_q},          {13, XK_w},        {14, XK_e},         {15, XK_r},
        {16, XK_y},         {17, XK_t},          {18, XK_1},        {19, XK_2},         {20, XK_3},
        {21, XK_4},         {22, XK_6},          {23, XK_5},        {24, XK_equal},     {25, XK_9},
        {26, XK_7},         {27, XK_minus},      {28, XK_8},        {29, XK_0},         {30, XK_bracketright},
        {31, XK_o},         {32, XK_u},          {33, XK_bracketleft}, {34, XK_i},      {35, XK_p},
        {36, XK_Return},    {37, XK_l},          {38, XK_j},        {39, XK_apostrophe}, {40, XK_k},
        {41, XK_semicolon}, {42, XK_backslash},  {43, XK_comma},    {44, XK_slash},     {45, XK_n},
        {46, XK_m},         {47, XK_period},     {48, XK_Tab},      {49, XK_space},     {50, XK_grave},
        {51, XK_BackSpace}, {53, XK_Escape},     {54, XK_Super_R},  {55, XK_Super_L},   {56, XK_Shift_L},
        {57, XK_Caps_Lock}, {58, XK_Alt_L},      {59, XK_Control_L}, {60, XK_Shift_R},  {61, XK_Alt_R},
        {62, XK_Control_R}, {65, XK_KP_Decimal}, {67, XK_KP_Multiply}, {69, XK_KP_Add}, {75, XK_KP_Divide},
        {76, XK_KP_Enter},  {78, XK_KP_Subtract}, {82, XK_KP_0},    {83, XK_KP_1},      {84, XK_KP_2},
        {85, XK_KP_3},      {86, XK_KP_4},       {87, XK_KP_5},     {88, XK_KP_6},      {89, XK_KP_7},
        {91, XK_KP_8},      {92, XK_KP_9},       {96, XK_F5},       {97, XK_F6},        {98, XK_F7},
        {99, XK_F3},        {100, XK_F8},        {101, XK_F9},      {103, XK_F11},      {109, XK_F10},
        {111, XK_F12},      {114, XK_Help},      {115, XK_Home},    {116, XK_Page_Up},  {117, XK_Delete},
        {118, XK_F4},       {119, XK_End},       {120, XK_F2},      {121, XK_Page_Down}, {122, XK_F1},
        {123, XK_Left},     {124, XK_Right},     {125, XK_Down},    {126, XK_Up},
    };
    const auto it = symbols.find(key);
    return it == symbols.end() ? NoSymbol : it->second;
}

/// The keysym of one code point: Latin-1 keysyms are the code point, the rest sit at 0x01000000 above it.
std::optional<unsigned long> keysymOfCodePoint(char32_t point) {
    if (point == '\n' || point == '\r') return XK_Return;
    if (point == '\t') return XK_Tab;
    if (point < 0x20 || point == 0x7F || (point >= 0x80 && point < 0xA0)) return std::nullopt;
    if (point < 0x100) return point;
    if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
    return 0x01000000 + point;
}

/// The keysyms that type one character (a cluster of code points is typed one code point after another, as a
/// keyboard would); none when one of them has no keysym, so that nothing of it is typed.
std::optional<std::vector<unsigned long>> keysymsOfCharacter(const std::u16string& text) {
    std::vector<unsigned long> keysyms;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t point = text[i];
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        }
        const std::optional<unsigned long> keysym = keysymOfCodePoint(point);
        if (!keysym) return std::nullopt;
        keysyms.push_back(*keysym);
    }
    if (keysyms.empty()) return std::nullopt;
    return keysyms;
}

unsigned xButton(uint32_t button) {
    switch (button) {
        case 0: return 1;
        case 1: return 3;
        case 2: return 2;
        default: return button + 6;  // X's buttons 8 and up, past the four wheel directions
    }
}

ProviderError pointerRefusal() {
    return ProviderError::coded("window_not_focused",
                                "another window covers the point in the focused window on the X display, or the "
                                "focused window is not the one under the point; no pointer input was sent");
}

ProviderError keyRefusal() {
    return ProviderError::coded("window_not_focused",
                                "the X server's keyboard focus is not in the window the window manager has active "
                                "(another window took it); no further key was sent, and every key is released");
}

ProviderError missingKey(unsigned long keysym) {
    char name[32];
    if (keysym >= 0x01000000) std::snprintf(name, sizeof name, "U+%04lX", keysym - 0x01000000);
    else if (const char* symbol = XKeysymToString(keysym)) std::snprintf(name, sizeof name, "%s", symbol);
    else std::snprintf(name, sizeof name, "keysym 0x%lX", keysym);
    return ProviderError::coded("accessibility_error", std::string("the X keyboard map has no key for ") + name +
                                                           " and no spare keycode to lend it; nothing was typed");
}

bool fitsScreen(double v) { return std::isfinite(v) && std::fabs(v) < std::numeric_limits<int>::max() / 2; }

}  // namespace

X11EventSystem::X11EventSystem() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    int event = 0, error = 0, major = 0, minor = 0;
    extension_ = XTestQueryExtension(display_, &event, &error, &major, &minor);
    if (extension_) XTestGrabControl(display_, True);
    int opcode = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(display_, &opcode, &xkbEvent_, &xkbError, &xkbMajor, &xkbMinor)) {
        // Announcements of a new map (setxkbmap, another client's remap) mark the copy stale.
        XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                        XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    } else {
        xkbEvent_ = -1;
    }
    windows_ = std::make_unique<X11WindowActivation>(display_, DefaultRootWindow(display_));
}

X11EventSystem::~X11EventSystem() {
    if (!display_) return;
    releaseAll();
    restoreSpares();
    windows_.reset();
    XCloseDisplay(display_);
}

bool X11EventSystem::createEventSource() { return display_ && extension_; }

std::optional<SyntheticEvent> X11EventSystem::createMouseEvent(bool withSource, CGEventType type, CGPoint location,
                                                               uint32_t button) {
    if (!createEventSource()) return std::nullopt;
    return SyntheticEvent::mouse(withSource, type, location, button);
}

std::optional<SyntheticEvent> X11EventSystem::createKeyboardEvent(uint16_t virtualKey, bool keyDown) {
    if (!createEventSource()) return std::nullopt;
    return SyntheticEvent::keyboard(virtualKey, keyDown);
}

std::optional<SyntheticEvent> X11EventSystem::createScrollWheelEvent(uint32_t units, int32_t wheel1, int32_t wheel2) {
    if (!createEventSource()) return std::nullopt;
    return SyntheticEvent::scrollWheel(units, wheel1, wheel2);
}

void X11EventSystem::post(uint32_t tap, const SyntheticEvent& event) {
    if (!createEventSource()) return;
    if (!inSequence_ && (event.type == CGEventType::keyDown || event.type == CGEventType::keyUp)) {
        postAll(tap, {event}, 0);
        return;
    }
    postOne(event);
}

void X11EventSystem::postAll(uint32_t, const std::vector<SyntheticEvent>& events, uint32_t windowNumber) {
    if (!createEventSource()) return;
    inSequence_ = true;
    sequenceWindow_ = windowNumber;
    upcoming_.clear();
    upcomingAt_ = 0;
    remaps_ = {};
    for (const SyntheticEvent& event : events) {
        if (event.type != CGEventType::keyDown || event.unicodeString.empty()) continue;
        if (const auto keysyms = keysymsOfCharacter(event.unicodeString)) {
            upcoming_.insert(upcoming_.end(), keysyms->begin(), keysyms->end());
        }
    }
    const auto finish = [&] {
        // Nothing outlives the sequence: not a key, and not a character lent to a spare keycode.
        if (!heldKeys_.empty()) releaseAll();
        restoreSpares();
        lastRemaps_ = remaps_;
        inSequence_ = false;
        sequenceWindow_ = None;
    };
    try {
        refreshKeyboard();
        // A key the keyboard cannot give ends the sequence before anything of it is sent.
        for (const SyntheticEvent& event : events) {
            if (event.type != CGEventType::keyDown) continue;
            std::vector<unsigned long> keysyms;
            if (!event.unicodeString.empty()) keysyms = keysymsOfCharacter(event.unicodeString).value_or(keysyms);
            else keysyms.push_back(keysymOfVirtualKey(event.keyCode));
            for (unsigned long keysym : keysyms) {
                if (keysym == NoSymbol) continue;
                if (!keyboard_ || (spares_.empty() && !mappedStroke(keysym))) throw missingKey(keysym);
            }
        }
        for (const SyntheticEvent& event : events) postOne(event);
    } catch (...) {
        releaseAll();
        finish();
        throw;
    }
    finish();
}

void X11EventSystem::postOne(const SyntheticEvent& event) {
    switch (event.type) {
        case CGEventType::keyDown:
        case CGEventType::keyUp: postKey(event); break;
        case CGEventType::scrollWheel: postScroll(event); break;
        case CGEventType::null:
        case CGEventType::flagsChanged: break;
        default: postPointer(event); break;
    }
    XSync(display_, False);
}

void X11EventSystem::postToPid(int32_t, const SyntheticEvent&) {}

void X11EventSystem::releaseAll() {
    if (!display_) return;
    for (unsigned button : std::set<unsigned>(heldButtons_)) XTestFakeButtonEvent(display_, button, False, CurrentTime);
    heldButtons_.clear();
    for (unsigned keycode : std::set<unsigned>(heldKeys_)) XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
    heldKeys_.clear();
    pressedByVirtualKey_.clear();
    pressedByCharacter_.clear();
    XSync(display_, False);
}

void X11EventSystem::refreshKeyboard() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (xkbEvent_ >= 0 && event.type == xkbEvent_) keyboardStale_ = true;
    }
    if (keyboardStale_ || !keyboard_) {
        keyboard_ = X11KeyboardMap::read(display_);
        keyboardStale_ = !keyboard_;
        spares_ = keyboard_ ? keyboard_->spareKeycodes() : std::vector<unsigned>{};
        spareSymbols_.assign(spares_.size(), NoSymbol);
    }
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) {
        group_ = state.group;
        lockedModifiers_ = state.locked_mods;
    }
}

std::optional<X11KeyStroke> X11EventSystem::strokeOf(unsigned long keysym) {
    if (keysym == NoSymbol || !keyboard_) return std::nullopt;
    for (size_t i = 0; i < spares_.size(); ++i) {
        if (spareSymbols_[i] == keysym) return X11KeyStroke{spares_[i], {}};
    }
    if (std::optional<X11KeyStroke> mapped = mappedStroke(keysym)) return mapped;
    if (spares_.empty()) return std::nullopt;
    // The next characters the sequence needs that no key gives, this one first, as many as there are spare
    // keycodes: one request, one announcement to every client, for the lot.
    std::vector<unsigned long> batch{keysym};
    for (size_t i = upcomingAt_; i < upcoming_.size() && batch.size() < spares_.size(); ++i) {
        const unsigned long next = upcoming_[i];
        if (std::find(batch.begin(), batch.end(), next) != batch.end() || mappedStroke(next)) continue;
        batch.push_back(next);
    }
    batch.resize(spares_.size(), NoSymbol);
    if (!lendSpares(batch)) return std::nullopt;
    ++remaps_.requests;
    for (size_t i = 0; i < spares_.size(); ++i) {
        if (spareSymbols_[i] == keysym) return X11KeyStroke{spares_[i], {}};
    }
    return std::nullopt;
}

std::optional<X11KeyStroke> X11EventSystem::mappedStroke(unsigned long keysym) const {
    std::optional<X11KeyStroke> stroke = keyboard_->stroke(keysym, group_, lockedModifiers_);
    // A key lent for an earlier character is not the keyboard's own: it may be lent anew.
    if (stroke && std::find(spares_.begin(), spares_.end(), stroke->keycode) != spares_.end()) return std::nullopt;
    return stroke;
}

bool X11EventSystem::lendSpares(const std::vector<unsigned long>& symbols) {
    // Applications look a key up in the map as it is when they handle the key, which can be after the next
    // change of the map: a key typed through a lent keycode keeps its symbol there for a while before the
    // keycode gets another one or none.
    if (lentKeyPressed_) {
        const auto settled = *lentKeyPressed_ + lentKeyGrace;
        if (std::chrono::steady_clock::now() < settled) std::this_thread::sleep_until(settled);
        lentKeyPressed_.reset();
    }
    const auto start = std::chrono::steady_clock::now();
    // The request carries the keys around the spares as the copy holds them: a copy read now, so that a change
    // another client made meanwhile is not undone; a spare another client has put a symbol on is left to it.
    std::optional<X11KeyboardMap> fresh = X11KeyboardMap::read(display_);
    if (!fresh) return false;
    std::vector<unsigned> kept;
    std::vector<unsigned long> keptSymbols, keptLent;
    for (size_t i = 0; i < spares_.size(); ++i) {
        const unsigned long held = fresh->firstSymbol(spares_[i]);
        if (held != NoSymbol && held != spareSymbols_[i]) continue;
        kept.push_back(spares_[i]);
        keptSymbols.push_back(symbols[i]);
        keptLent.push_back(spareSymbols_[i]);
    }
    spares_ = std::move(kept);
    spareSymbols_ = std::move(keptLent);
    keyboard_ = std::move(fresh);
    if (spares_.empty() || !keyboard_->lend(display_, spares_, keptSymbols)) return false;
    XSync(display_, False);
    spareSymbols_ = std::move(keptSymbols);
    remaps_.requestSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
}

void X11EventSystem::restoreSpares() {
    if (!display_ || !keyboard_ ||
        std::all_of(spareSymbols_.begin(), spareSymbols_.end(), [](unsigned long s) { return s == NoSymbol; })) {
        return;
    }
    lendSpares(std::vector<unsigned long>(spares_.size(), NoSymbol));
}

void X11EventSystem::requireFocusInActiveWindow() {
    Window active = None;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const Window root = DefaultRootWindow(display_);
    if (XGetWindowProperty(display_, root, XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &remaining, &data) == Success &&
        data && type == XA_WINDOW && format == 32 && count == 1) {
        active = reinterpret_cast<unsigned long*>(data)[0];
    }
    if (data) XFree(data);
    const bool meant = sequenceWindow_ == None || active == sequenceWindow_;
    if (active != None && meant && windows_->confirmed(active)) return;
    releaseAll();
    throw keyRefusal();
}

void X11EventSystem::pressStroke(const X11KeyStroke& stroke, std::vector<unsigned>& pressed) {
    for (unsigned modifier : stroke.modifierKeycodes) {
        if (heldKeys_.count(modifier)) continue;
        press(modifier);
        pressed.push_back(modifier);
    }
    press(stroke.keycode);
    pressed.push_back(stroke.keycode);
}

void X11EventSystem::press(unsigned keycode) {
    XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
    heldKeys_.insert(keycode);
}

void X11EventSystem::release(unsigned keycode) {
    if (!heldKeys_.erase(keycode)) return;
    XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
}

void X11EventSystem::postKey(const SyntheticEvent& event) {
    if (!event.unicodeString.empty()) {
        if (!event.keyDown) return;
        // A character's press and release go together: its release carries no character to look up again.
        for (auto it = pressedByCharacter_.rbegin(); it != pressedByCharacter_.rend(); ++it) release(*it);
        pressedByCharacter_.clear();
        const std::optional<std::vector<unsigned long>> keysyms = keysymsOfCharacter(event.unicodeString);
        if (!keysyms) return;
        const bool typeable = std::all_of(keysyms->begin(), keysyms->end(), [&](unsigned long keysym) {
            return keyboard_ && (!spares_.empty() || keyboard_->stroke(keysym, group_, lockedModifiers_));
        });
        if (!typeable) {
            releaseAll();
            throw missingKey(keysyms->front());
        }
        requireFocusInActiveWindow();
        // Each code point's key is found just before its press: a remap for a later one may move the spares.
        for (size_t i = 0; i < keysyms->size(); ++i) {
            const std::optional<X11KeyStroke> stroke = strokeOf((*keysyms)[i]);
            ++upcomingAt_;
            if (!stroke) {
                releaseAll();
                throw missingKey((*keysyms)[i]);
            }
            if (std::find(spares_.begin(), spares_.end(), stroke->keycode) != spares_.end()) {
                ++remaps_.characters;
                lentKeyPressed_ = std::chrono::steady_clock::now();
            }
            if (i + 1 == keysyms->size()) {
                pressStroke(*stroke, pressedByCharacter_);  // released with the character's release
                break;
            }
            std::vector<unsigned> pressed;
            pressStroke(*stroke, pressed);
            for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) release(*it);
        }
        return;
    }
    if (event.keyCode == 0 && !event.keyDown && !pressedByCharacter_.empty()) {
        for (auto it = pressedByCharacter_.rbegin(); it != pressedByCharacter_.rend(); ++it) release(*it);
        pressedByCharacter_.clear();
        return;
    }
    if (!event.keyDown) {
        const auto it = pressedByVirtualKey_.find(event.keyCode);
        if (it == pressedByVirtualKey_.end()) return;
        for (auto keycode = it->second.rbegin(); keycode != it->second.rend(); ++keycode) release(*keycode);
        pressedByVirtualKey_.erase(it);
        // The chord is over once nothing it pressed is held: nothing may outlive it.
        if (pressedByVirtualKey_.empty() && pressedByCharacter_.empty() && !heldKeys_.empty()) releaseAll();
        return;
    }
    const std::optional<X11KeyStroke> stroke = strokeOf(keysymOfVirtualKey(event.keyCode));
    if (!stroke) {
        // A chord whose key is not on this keyboard is abandoned whole rather than left with modifiers down.
        releaseAll();
        if (keysymOfVirtualKey(event.keyCode) == NoSymbol) return;
        throw missingKey(keysymOfVirtualKey(event.keyCode));
    }
    requireFocusInActiveWindow();
    pressStroke(*stroke, pressedByVirtualKey_[event.keyCode]);
}

bool X11EventSystem::pointReachesFocusedWindow(CGPoint point) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == None || focus == PointerRoot) return false;
    const Window root = DefaultRootWindow(display_);
    int x = 0, y = 0;
    Window under = None;
    if (!XTranslateCoordinates(display_, root, root, static_cast<int>(std::lround(point.x)),
                               static_cast<int>(std::lround(point.y)), &x, &y, &under)) {
        return false;
    }
    return under != None && windows_->topLevelOf(under) == windows_->topLevelOf(focus);
}

void X11EventSystem::postPointer(const SyntheticEvent& event) {
    if (!fitsScreen(event.location.x) || !fitsScreen(event.location.y)) return;
    const bool press = event.type == CGEventType::leftMouseDown || event.type == CGEventType::rightMouseDown ||
                       event.type == CGEventType::otherMouseDown;
    const bool releaseButton = event.type == CGEventType::leftMouseUp || event.type == CGEventType::rightMouseUp ||
                               event.type == CGEventType::otherMouseUp;
    // A press lands only in the window holding the keyboard focus: where another window covers the point (one
    // the window manager keeps above the focused one), the press would go to that window instead. The move that
    // leads to a press is checked first too, so a refused click leaves the pointer where it was.
    if ((press || event.type == CGEventType::mouseMoved) && !pointReachesFocusedWindow(event.location)) {
        throw pointerRefusal();
    }
    XTestFakeMotionEvent(display_, -1, static_cast<int>(std::lround(event.location.x)),
                         static_cast<int>(std::lround(event.location.y)), CurrentTime);
    const unsigned button = xButton(event.mouseButton);
    if (press) {
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        heldButtons_.insert(button);
    } else if (releaseButton && heldButtons_.erase(button)) {
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
    }
}

void X11EventSystem::postScroll(const SyntheticEvent& event) {
    // A wheel click for each line; pixel amounts at the toolkits' customary line height.
    constexpr int pixelsPerLine = 10;
    auto clicks = [&](int32_t amount) {
        const long magnitude = std::labs(static_cast<long>(amount));
        const long steps = event.scrollUnits == kCGScrollEventUnitPixel ? (magnitude + pixelsPerLine - 1) / pixelsPerLine
                                                                          : magnitude;
        return static_cast<int>(std::min<long>(steps, 1000));
    };
    const auto turn = [&](unsigned button, int count) {
        for (int i = 0; i < count; ++i) {
            XTestFakeButtonEvent(display_, button, True, CurrentTime);
            XTestFakeButtonEvent(display_, button, False, CurrentTime);
        }
    };
    // The wheel goes to the window under the pointer, whatever holds the focus.
    if (!fitsScreen(event.location.x) || !fitsScreen(event.location.y) || !pointReachesFocusedWindow(event.location)) {
        throw pointerRefusal();
    }
    // Positive amounts move the content down and right: the wheel turned up and to the left.
    turn(event.wheel1 > 0 ? 4 : 5, clicks(event.wheel1));
    turn(event.wheel2 > 0 ? 6 : 7, clicks(event.wheel2));
}

}  // namespace corvane
