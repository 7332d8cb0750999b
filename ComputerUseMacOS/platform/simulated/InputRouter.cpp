#include "ComputerUseMacOS/platform/simulated/InputRouter.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <unicode/unistr.h>

#include "ComputerUseMacOS/platform/simulated/ListDrops.hpp"
#include "ComputerUseMacOS/platform/simulated/TextEditing.hpp"

namespace corvane::simulated {
namespace {

// Applied when the event's unit is not pixels: a wheel1 of 3 scrolls by 30 points.
constexpr double pointsPerWheelLine = 10;

bool isPointer(CGEventType type) {
    switch (type) {
        case CGEventType::leftMouseDown:
        case CGEventType::leftMouseUp:
        case CGEventType::rightMouseDown:
        case CGEventType::rightMouseUp:
        case CGEventType::mouseMoved:
        case CGEventType::leftMouseDragged:
        case CGEventType::rightMouseDragged:
        case CGEventType::scrollWheel:
        case CGEventType::otherMouseDown:
        case CGEventType::otherMouseUp:
        case CGEventType::otherMouseDragged:
            return true;
        default:
            return false;
    }
}

/// The characters of the US layout's keys, unshifted and shifted, for key events without a Unicode string.
struct KeyCharacter {
    uint16_t code;
    char plain;
    char shifted;
};
// Modifiers other than Shift do not affect the lookup: code 18 gives '1', or '!' with Shift. A
// code missing here produces no text.
constexpr KeyCharacter usLayout[] = {
    {0, 'a', 'A'},  {1, 's', 'S'},  {2, 'd', 'D'},  {3, 'f', 'F'},  {4, 'h', 'H'},  {5, 'g', 'G'},  {6, 'z', 'Z'},
    {7, 'x', 'X'},  {8, 'c', 'C'},  {9, 'v', 'V'},  {11, 'b', 'B'}, {12, 'q', 'Q'}, {13, 'w', 'W'}, {14, 'e', 'E'},
    {15, 'r', 'R'}, {16, 'y', 'Y'}, {17, 't', 'T'}, {18, '1', '!'}, {19, '2', '@'}, {20, '3', '#'}, {21, '4', '$'},
    {22, '6', '^'}, {23, '5', '%'}, {24, '=', '+'}, {25, '9', '('}, {26, '7', '&'}, {27, '-', '_'}, {28, '8', '*'},
    {29, '0', ')'}, {30, ']', '}'}, {31, 'o', 'O'}, {32, 'u', 'U'}, {33, '[', '{'}, {34, 'i', 'I'}, {35, 'p', 'P'},
    {37, 'l', 'L'}, {38, 'j', 'J'}, {39, '\'', '"'}, {40, 'k', 'K'}, {41, ';', ':'}, {42, '\\', '|'}, {43, ',', '<'},
    {44, '/', '?'}, {45, 'n', 'N'}, {46, 'm', 'M'}, {47, '.', '>'}, {49, ' ', ' '},  {50, '`', '~'},
};

// None of these codes is in usLayout, so looking one up leaves the text empty and typeInto treats
// it as a command key.
enum Key : uint16_t {
    returnKey = 36, tab = 48, backspace = 51, escape = 53, keypadEnter = 76, home = 115, forwardDelete = 117,
    end = 119, left = 123, right = 124, down = 125, up = 126,
};

std::string utf8(const std::u16string& text) {
    std::string out;
    icu::UnicodeString(reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size())).toUTF8String(out);
    return out;
}

// Null when the attribute is missing, holds an error or is not a string. The pointer leads into
// the element's own storage, so callers that go on to write AXValue copy the string first.
const std::string* stringValue(const SimElement& e) {
    auto* v = e.attribute("AXValue");
    return v && v->error == AXError::success ? v->value.get<std::string>() : nullptr;
}

const std::string noText;

}  // namespace

// An empty target means that nobody receives the event. A window whose application is unknown,
// terminated or not answering counts as no target, so such an event changes no element.
InputRouter::Target InputRouter::pointerTarget(const SyntheticEvent& event, int32_t toPid) {
    Target target;
    if (toPid == 0) {
        target.window = tree_.windowAt(event.location);
    } else {
        const int64_t number = event.integerField(51);
        // A window named by its number is taken even if the point lies outside its frame. Zero
        // means that no window was named.
        for (uint64_t w : tree_.windowsFrontToBack(toPid))
            if (number && s_.element(w)->windowNumber == static_cast<uint32_t>(number)) target.window = w;
        // Without a match by number, the frontmost window of the process that contains the point
        // is used, so the order of the loop matters.
        if (!target.window) {
            for (uint64_t w : tree_.windowsFrontToBack(toPid)) {
                const auto& frame = s_.element(w)->frame;
                if (frame && frame->contains(event.location)) {
                    target.window = w;
                    break;
                }
            }
        }
    }
    if (!target.window) return target;
    SimApplication* app = s_.application(s_.element(target.window)->pid);
    if (!app || app->terminated || !app->answers) return Target{};
    target.element = tree_.elementInWindow(target.window, event.location);
    // Where no element lies under the point, the window stands in for it, so a target with a
    // window also has an element.
    if (!target.element) target.element = target.window;
    return target;
}

void InputRouter::deliver(const SyntheticEvent& event, int32_t toPid) {
    DeliveredEvent log{event, toPid, 0, 0, 0};
    if (isPointer(event.type)) pointer(event, toPid, log);
    else if (event.type == CGEventType::keyDown || event.type == CGEventType::keyUp) key(event, toPid, log);
    s_.deliveredEvents.push(std::move(log));
}

// Climbs from the hit element to the nearest one that reacts to a click, so a hit on a plain child
// of an AXRow returns the row. The step limit ends the walk even if the parent links form a loop.
uint64_t InputRouter::pressable(uint64_t id) const {
    const SimElement* e = s_.element(id);
    for (size_t steps = 0; e && steps <= s_.elements.size(); ++steps) {
        const bool presses = std::find(e->actions.begin(), e->actions.end(), "AXPress") != e->actions.end();
        const std::string role = e->role() ? *e->role() : std::string();
        if (presses || e->on.count("click") || isTextRole(role) || role == "AXRow" || role == "AXOutlineRow" ||
            role == "AXCell" || role == "AXMenuItem")
            return e->id;
        // The window has been tested by now, so it can be the result itself, but the climb does
        // not go beyond it.
        if (e->isWindow) return 0;
        e = s_.element(e->parent);
    }
    return 0;
}

void InputRouter::click(uint64_t hit, int64_t clickState) {
    const uint64_t id = pressable(hit);
    SimElement* e = s_.element(id);
    if (!e) {
        if (SimElement* h = s_.element(hit)) behaviour_.closeMenus(h->pid);
        return;
    }
    if (!tree_.isEnabled(*e)) return;
    if (clickState >= 2) {
        if (auto handler = e->on.find("doubleClick"); handler != e->on.end()) {
            Effects effects = handler->second;
            behaviour_.runEffects(effects, id);
            return;
        }
    }
    const std::string role = e->role() ? *e->role() : std::string();
    if (isTextRole(role)) {
        tree_.focusElement(id);
        if (clickState >= 3 || clickState == 2) {
            if (const std::string* text = stringValue(*e))
                e->attributes["AXSelectedTextRange"].value = AXRange{0, TextEditing::utf16Length(*text, e->textCursor)};
        }
        return;
    }
    if (role == "AXRow" || role == "AXOutlineRow" || role == "AXCell") {
        const uint64_t container = e->parent;
        if (SimElement* parent = s_.element(container)) {
            for (uint64_t sibling : parent->children)
                if (SimElement* other = s_.element(sibling); other && other->attribute("AXSelected"))
                    other->attributes["AXSelected"].value = false;
        }
        s_.element(id)->attributes["AXSelected"].value = true;
        if (auto handler = s_.element(id)->on.find("click"); handler != s_.element(id)->on.end()) {
            Effects effects = handler->second;
            behaviour_.runEffects(effects, id);
        }
        return;
    }
    if (auto handler = e->on.find("click"); handler != e->on.end()) {
        Effects effects = handler->second;
        behaviour_.runEffects(effects, id);
        return;
    }
    behaviour_.perform(id, "AXPress");
}

void InputRouter::pointer(const SyntheticEvent& event, int32_t toPid, DeliveredEvent& log) {
    const Target target = pointerTarget(event, toPid);
    if (!target.window) {
        // A release that reaches no window abandons the press, so a later release cannot complete
        // it.
        if (event.type == CGEventType::leftMouseUp) s_.pointerPress.reset();
        return;
    }
    SimElement& window = *s_.element(target.window);
    log.receiverPid = window.pid;
    log.receiverWindow = window.windowNumber.value_or(0);
    log.receiverElement = target.element;
    switch (event.type) {
        case CGEventType::leftMouseDown:
            // Events posted to one process skip this step, so background clicks leave the active
            // application and the focused window alone.
            if (toPid == 0) {
                // Clicking a window in the foreground brings its application and the window forward.
                behaviour_.activate(window.pid);
                tree_.focusWindow(target.window);
            }
            // Kept in the desktop state because the matching release arrives in a separate deliver
            // call.
            s_.pointerPress = PointerPress{target.element, event.location, false};
            break;
        case CGEventType::leftMouseDragged:
            // Nothing moves yet: the release works out the whole distance from the press point.
            if (s_.pointerPress) s_.pointerPress->dragged = true;
            break;
        case CGEventType::leftMouseUp: {
            if (!s_.pointerPress) break;
            // Copied and cleared before any effects run, so the press is used once.
            PointerPress press = *s_.pointerPress;
            s_.pointerPress.reset();
            if (press.dragged) {
                // A press at (100, 50) released at (130, 45) moves the element by 30 and -5.
                const double dx = event.location.x - press.point.x, dy = event.location.y - press.point.y;
                uint64_t moved = 0;
                // The nearest draggable ancestor decides, up to and including the window. Its
                // dragMoves can name another element to move in its place, with 0 meaning the
                // element itself.
                for (const SimElement* e = s_.element(press.element); e; e = e->isWindow ? nullptr : s_.element(e->parent)) {
                    if (!e->draggable) continue;
                    moved = e->dragMoves ? e->dragMoves : e->id;
                    tree_.moveBy(moved, dx, dy);
                    break;
                }
                const uint64_t drop = tree_.elementInWindow(target.window, event.location);
                if (moved) ListDrops(s_, behaviour_).drop(moved, drop);
                // Drop handlers run even when the drag moved nothing. The innermost handler wins,
                // and outer ones are not called.
                for (const SimElement* e = s_.element(drop); e; e = e->isWindow ? nullptr : s_.element(e->parent)) {
                    if (auto handler = e->on.find("drop"); handler != e->on.end()) {
                        Effects effects = handler->second;
                        behaviour_.runEffects(effects, e->id);
                        break;
                    }
                }
                behaviour_.noteInput("drag", window.pid, press.element);
                break;
            }
            // An event without a click count is a single click. The click goes to the element
            // under the release point; the pressed element matters for drags.
            const int64_t clickState = event.integerFields.count(kCGMouseEventClickState) ? event.integerField(kCGMouseEventClickState) : 1;
            click(target.element, clickState);
            behaviour_.noteInput("click", window.pid, target.element);
            break;
        }
        case CGEventType::rightMouseDown:
            // The innermost element with a menu wins, and the menu opens on the press without
            // waiting for the release.
            for (const SimElement* e = s_.element(target.element); e; e = e->isWindow ? nullptr : s_.element(e->parent)) {
                if (e->menu) {
                    behaviour_.showMenu(e->id, event.location);
                    break;
                }
            }
            behaviour_.noteInput("click", window.pid, target.element);
            break;
        case CGEventType::scrollWheel: {
            // Core Graphics puts the vertical axis in wheel1 and the horizontal one in wheel2,
            // which is why wheel2 is passed first.
            const double k = event.scrollUnits == kCGScrollEventUnitPixel ? 1.0 : pointsPerWheelLine;
            if (uint64_t area = behaviour_.scrollAreaOf(target.element))
                behaviour_.scrollBy(area, event.wheel2 * k, event.wheel1 * k);
            behaviour_.noteInput("scroll", window.pid, target.element);
            break;
        }
        default:
            break;
    }
}

void InputRouter::key(const SyntheticEvent& event, int32_t toPid, DeliveredEvent& log) {
    SimApplication* app = toPid ? s_.application(toPid) : tree_.frontmostApplication();
    if (!app || app->terminated || !app->answers) return;
    uint64_t window = app->focusedWindow;
    // The override applies to keys posted to this process, not to those from the system stream. If
    // its window is not live, the window stays 0 and the key is dropped.
    if (toPid && app->keyWindowOverride) {
        window = 0;
        for (uint64_t w : app->windows)
            if (s_.element(w)->windowNumber == *app->keyWindowOverride && tree_.isLive(w)) window = w;
    }
    if (!window || !tree_.isLive(window)) return;
    log.receiverPid = app->pid;
    log.receiverWindow = s_.element(window)->windowNumber.value_or(0);
    // A key release is logged with its window but has no other effect.
    if (event.type != CGEventType::keyDown) return;
    uint64_t focused = app->focusedElement;
    // Focus left in another window, or on an element that is gone, does not count: the key reaches
    // the window with no element.
    if (focused && (!tree_.isLive(focused) || tree_.containingWindow(focused) != window)) focused = 0;
    log.receiverElement = focused;
    behaviour_.noteInput("key", app->pid, focused);
    // Handled before the focus check, so Escape closes menus even when nothing has focus.
    if (event.keyCode == escape && !(event.flags & kCGEventFlagMaskCommand)) {
        behaviour_.closeMenus(app->pid);
        return;
    }
    if (!focused) return;
    // A bare Tab moves the focus even out of a text area. Events that carry a Unicode string go to
    // typeInto, where a text area can take the tab character.
    if (event.keyCode == tab && event.unicodeString.empty()) {
        focusNext(focused, window);
        return;
    }
    typeInto(*s_.element(focused), event);
}

// Follows the order of the window's subtree and wraps round: with three candidates, the third
// leads back to the first. If the starting element is not a candidate, the first one gets the
// focus.
void InputRouter::focusNext(uint64_t from, uint64_t window) {
    std::vector<uint64_t> focusable;
    for (uint64_t id : tree_.subtree(window)) {
        const SimElement& e = *s_.element(id);
        const std::string role = e.role() ? *e.role() : std::string();
        if (isTextRole(role) || role == "AXButton" || role == "AXCheckBox" || role == "AXRadioButton" ||
            role == "AXPopUpButton" || role == "AXSlider" || role == "AXLink")
            focusable.push_back(id);
    }
    if (focusable.empty()) return;
    auto it = std::find(focusable.begin(), focusable.end(), from);
    tree_.focusElement(it == focusable.end() || it + 1 == focusable.end() ? focusable.front() : *(it + 1));
}

AXRange InputRouter::selectionOf(const SimElement& e) const {
    auto* stored = e.attribute("AXSelectedTextRange");
    if (stored && stored->value.is<AXRange>()) return *stored->value.get<AXRange>();
    const std::string* current = stringValue(e);
    return AXRange{current ? TextEditing::utf16Length(*current, e.textCursor) : 0, 0};
}

void InputRouter::edit(SimElement& e, const std::function<AXRange(std::string&, TextEditing::TextCursor&)>& change) {
    auto stored = e.attributes.find("AXValue");
    std::string* text = stored != e.attributes.end() && stored->second.error == AXError::success
                            ? std::get_if<std::string>(&stored->second.value.storage)
                            : nullptr;
    if (text && !e.keepsValue && e.text.rewrite == TextFieldBehaviour::Rewrite::none) {
        // The common case edits the stored text where it is, so that a key costs its own characters however
        // long the text has grown; what a write of the whole value would also do is done here.
        const AXRange caret = change(*text, e.textCursor);
        stored->second.delay = 0;
        e.attributes["AXSelectedTextRange"].value = caret;
    } else {
        std::string edited = text ? *text : std::string();
        TextEditing::TextCursor cursor;
        const AXRange caret = change(edited, cursor);
        tree_.writeAttribute(e, "AXValue", edited);
        if (!e.keepsValue) tree_.writeAttribute(e, "AXSelectedTextRange", caret);
    }
    TextFields::keyEdited(s_, e, clock_.now());
}

void InputRouter::insertText(SimElement& e, std::string_view text) {
    const AXRange selection = selectionOf(e);
    edit(e, [&](std::string& value, TextEditing::TextCursor& cursor) {
        return TextEditing::replace(value, cursor, selection, text);
    });
}

void InputRouter::typeInto(SimElement& e, const SyntheticEvent& event) {
    TextFields::dismissSuggestion(s_, e);
    const std::string role = e.role() ? *e.role() : std::string();
    const bool editable = isTextRole(role) && tree_.isSettable(e, "AXValue") && (stringValue(e) || !e.attribute("AXValue"));
    const bool command = (event.flags & kCGEventFlagMaskCommand) != 0;
    const std::string& current = stringValue(e) ? *stringValue(e) : noText;
    const AXRange selection = selectionOf(e);

    if (command) {
        if (!editable) return;
        if (event.keyCode == 0) {  // select all
            tree_.writeAttribute(e, "AXSelectedTextRange", AXRange{0, TextEditing::utf16Length(current, e.textCursor)});
        } else if (event.keyCode == 9) {  // paste
            for (auto& item : s_.pasteboardItems)
                for (auto& [type, data] : item.dataByType)
                    if (type == NSPasteboardTypeString) return insertText(e, data);
        } else if (event.keyCode == 8 || event.keyCode == 7) {  // copy, cut
            const std::string selected(TextEditing::selected(current, e.textCursor, selection));
            if (selected.empty()) return;
            s_.pasteboardItems = {PasteboardItem{{{NSPasteboardTypeString, selected}}}};
            ++s_.pasteboardChangeCount;
            if (event.keyCode == 7) insertText(e, "");
        }
        return;
    }

    std::string text = event.unicodeString.empty() ? std::string() : utf8(event.unicodeString);
    uint16_t code = event.keyCode;
    if (text == "\r" || text == "\n") code = returnKey, text.clear();
    else if (text == "\t") code = tab, text.clear();
    else if (text == "\x7f" || text == "\b") code = backspace, text.clear();
    if (text.empty() && event.unicodeString.empty()) {
        for (auto& k : usLayout)
            if (k.code == code) text = std::string(1, (event.flags & kCGEventFlagMaskShift) ? k.shifted : k.plain);
    }
    switch (code) {
        case returnKey:
        case keypadEnter:
            if (editable && role == "AXTextArea") return insertText(e, "\n");
            if (std::find(e.actions.begin(), e.actions.end(), "AXConfirm") != e.actions.end()) behaviour_.perform(e.id, "AXConfirm");
            if (auto handler = s_.element(e.id)->on.find("return"); handler != s_.element(e.id)->on.end()) {
                Effects effects = handler->second;
                behaviour_.runEffects(effects, e.id);
            }
            return;
        case tab:
            if (editable && role == "AXTextArea") return insertText(e, "\t");
            return focusNext(e.id, tree_.containingWindow(e.id));
        default:
            break;
    }
    if (!editable) return;
    if (code == backspace || code == forwardDelete) {
        edit(e, [&](std::string& value, TextEditing::TextCursor& cursor) {
            return TextEditing::erase(value, cursor, selection, code == forwardDelete);
        });
    } else if (code == left || code == right) {
        tree_.writeAttribute(e, "AXSelectedTextRange", TextEditing::moveCaret(current, e.textCursor, selection, code == left ? -1 : 1));
    } else if (code == up || code == home) {
        tree_.writeAttribute(e, "AXSelectedTextRange", AXRange{0, 0});
    } else if (code == down || code == end) {
        tree_.writeAttribute(e, "AXSelectedTextRange", AXRange{TextEditing::utf16Length(current, e.textCursor), 0});
    } else if (!text.empty()) {
        insertText(e, text);
    }
}

int32_t InputRouter::postRecord(int32_t pid, const EventRecord& record) {
    SimApplication* app = s_.application(pid);
    const int32_t status = !app || app->terminated ? -600 : app->keyFocusRecordStatus;
    s_.deliveredRecords.push({pid, record, status});
    if (status != 0) return status;
    if (record[8] == 0x0D) {
        const uint32_t window = static_cast<uint32_t>(record[60]) | (static_cast<uint32_t>(record[61]) << 8) |
                                (static_cast<uint32_t>(record[62]) << 16) | (static_cast<uint32_t>(record[63]) << 24);
        // The frontmost application keeps the keyboard: its key window is the one the user works in.
        if (record[138] == 1 && !app->active) app->keyWindowOverride = window;
        else if (record[138] == 2 && app->keyWindowOverride == window) app->keyWindowOverride.reset();
    }
    return 0;
}

}  // namespace corvane::simulated
