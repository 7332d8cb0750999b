#include "ComputerUseMacOS/platform/native/X11EventSystem.hpp"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>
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

/// The keysym of one character: Latin-1 keysyms are the code point, the rest sit at 0x01000000 above it.
std::optional<unsigned long> keysymOfCharacter(const std::u16string& text) {
    char32_t point = 0;
    if (text.size() == 1 && (text[0] < 0xD800 || text[0] > 0xDFFF)) {
        point = text[0];
    } else if (text.size() == 2 && text[0] >= 0xD800 && text[0] <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
        point = 0x10000 + ((char32_t(text[0]) - 0xD800) << 10) + (char32_t(text[1]) - 0xDC00);
    } else {
        return std::nullopt;  // a cluster of several characters has no key of its own
    }
    if (point == '\n' || point == '\r') return XK_Return;
    if (point == '\t') return XK_Tab;
    if (point < 0x20 || point == 0x7F) return std::nullopt;
    if (point < 0x100) return point;
    return 0x01000000 + point;
}

unsigned xButton(uint32_t button) {
    switch (button) {
        case 0: return 1;
        case 1: return 3;
        case 2: return 2;
        default: return button + 6;  // X's buttons 8 and up, past the four wheel directions
    }
}

bool fitsScreen(double v) { return std::isfinite(v) && std::fabs(v) < std::numeric_limits<int>::max() / 2; }

}  // namespace

X11EventSystem::X11EventSystem() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    int event = 0, error = 0, major = 0, minor = 0;
    extension_ = XTestQueryExtension(display_, &event, &error, &major, &minor);
    if (extension_) XTestGrabControl(display_, True);
}

X11EventSystem::~X11EventSystem() {
    if (!display_) return;
    releaseAll();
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

void X11EventSystem::post(uint32_t, const SyntheticEvent& event) {
    if (!createEventSource()) return;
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

std::optional<X11EventSystem::MappedKey> X11EventSystem::mapKeysym(unsigned long keysym) const {
    if (keysym == NoSymbol) return std::nullopt;
    const KeyCode keycode = XKeysymToKeycode(display_, keysym);
    if (keycode == 0) return std::nullopt;
    // The first group's plain and shifted levels; a symbol only on another level (AltGr) is not typed from here.
    for (unsigned level = 0; level < 2; ++level) {
        if (XkbKeycodeToKeysym(display_, keycode, 0, static_cast<int>(level)) == keysym) {
            return MappedKey{keycode, level == 1};
        }
    }
    // Letters whose shifted level the map leaves to case conversion.
    KeySym lower = NoSymbol, upper = NoSymbol;
    XConvertCase(keysym, &lower, &upper);
    if (keysym == upper && lower != upper && XkbKeycodeToKeysym(display_, keycode, 0, 0) == lower) {
        return MappedKey{keycode, true};
    }
    return std::nullopt;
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
        for (unsigned keycode : pressedByCharacter_) release(keycode);
        pressedByCharacter_.clear();
        const std::optional<unsigned long> keysym = keysymOfCharacter(event.unicodeString);
        const std::optional<MappedKey> key = keysym ? mapKeysym(*keysym) : std::nullopt;
        if (!key) return;
        const std::optional<MappedKey> shift = key->shifted ? mapKeysym(XK_Shift_L) : std::nullopt;
        if (key->shifted && !shift) return;
        if (shift) {
            press(shift->keycode);
            pressedByCharacter_.push_back(shift->keycode);
        }
        press(key->keycode);
        pressedByCharacter_.push_back(key->keycode);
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
    const std::optional<MappedKey> key = mapKeysym(keysymOfVirtualKey(event.keyCode));
    if (!key) {
        // A chord whose key is not on this keyboard is abandoned whole rather than left with modifiers down.
        releaseAll();
        return;
    }
    std::vector<unsigned>& pressed = pressedByVirtualKey_[event.keyCode];
    if (key->shifted && !(event.flags & kCGEventFlagMaskShift)) {
        const std::optional<MappedKey> shift = mapKeysym(XK_Shift_L);
        if (!shift) {
            releaseAll();
            return;
        }
        press(shift->keycode);
        pressed.push_back(shift->keycode);
    }
    press(key->keycode);
    pressed.push_back(key->keycode);
}

Window X11EventSystem::topLevelOf(Window window) const {
    // The root's child that holds `window`: the frame a window manager put around it, or the window itself.
    const Window root = DefaultRootWindow(display_);
    while (window != None && window != root) {
        Window parentRoot = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, window, &parentRoot, &parent, &children, &count)) return None;
        if (children) XFree(children);
        if (parent == root) return window;
        window = parent;
    }
    return None;
}

bool X11EventSystem::pointReachesFocusedWindow(CGPoint point) const {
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
    return under != None && topLevelOf(under) == topLevelOf(focus);
}

void X11EventSystem::postPointer(const SyntheticEvent& event) {
    if (!fitsScreen(event.location.x) || !fitsScreen(event.location.y)) return;
    const bool press = event.type == CGEventType::leftMouseDown || event.type == CGEventType::rightMouseDown ||
                       event.type == CGEventType::otherMouseDown;
    const bool releaseButton = event.type == CGEventType::leftMouseUp || event.type == CGEventType::rightMouseUp ||
                               event.type == CGEventType::otherMouseUp;
    // A press lands only in the window holding the keyboard focus: where another window covers the point (one
    // the window manager keeps above the focused one), the press would go to that window instead.
    if (press && !pointReachesFocusedWindow(event.location)) {
        throw ProviderError::coded("window_not_focused",
                                   "another window covers the point in the focused window on the X display, or the "
                                   "focused window is not the one under the point; no click was sent");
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
    // Positive amounts move the content down and right: the wheel turned up and to the left.
    turn(event.wheel1 > 0 ? 4 : 5, clicks(event.wheel1));
    turn(event.wheel2 > 0 ? 6 : 7, clicks(event.wheel2));
}

}  // namespace corvane
