#include "ComputerUseMacOSCore/input/BackgroundInputTransport.hpp"

#include <algorithm>
#include <exception>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace corvane {
namespace {

constexpr int64_t pressPauseMs = 28;
constexpr int64_t dragStepPauseMs = 10;
constexpr int64_t focusPauseMs = 20;
// Used twice by withKeyWindow: before the body, to give the records time to take effect, and after
// it, before the window is released.
constexpr int64_t keyWindowSettleMs = 50;
constexpr int dragSteps = 10;
constexpr int pointerHitDepth = 48;

// Writes the number low byte first, whatever the host's byte order: 0x1234 gives 0x34, 0x12, 0, 0
// in bytes 60 to 63.
void putWindowNumber(EventRecord& record, uint32_t windowID) {
    for (int i = 0; i < 4; ++i) record[60 + i] = static_cast<uint8_t>(windowID >> (8 * i));
}

// The braces zero the record, so the builders set only the bytes that differ from zero. Byte 4
// holds the record's own length, and 248 fits in one byte.
EventRecord emptyRecord() {
    EventRecord record{};
    record[4] = static_cast<uint8_t>(record.size());
    return record;
}

}  // namespace

bool BackgroundInputTransport::isAvailable() const { return s_.symbols && s_.symbols->isAvailable(); }

const std::vector<std::string>& BackgroundInputTransport::missingSymbols() const {
    // Gives the returned reference something that outlives the call when there is no symbol table.
    static const std::vector<std::string> none;
    return s_.symbols ? s_.symbols->missing : none;
}

const PrivateSymbols::Loaded& BackgroundInputTransport::loadedOrThrow() const {
    // Without a symbol table the failure carries an empty list of names.
    if (!s_.symbols || !s_.symbols->loaded) throw Failure::unavailable(missingSymbols());
    return *s_.symbols->loaded;
}

SyntheticEvent BackgroundInputTransport::mouseEvent(CGEventType type, CGPoint point, uint32_t button, uint64_t flags,
                                                    int64_t clickState) const {
    std::optional<SyntheticEvent> event = s_.createMouseEvent(type, point, button);
    if (!event) throw Failure::eventCreationFailed();
    event->flags = flags;
    event->integerFields[kCGMouseEventClickState] = clickState;
    return std::move(*event);
}

// The event is taken by value, so drag can pass const events and the stamps land on a copy.
void BackgroundInputTransport::stampAndPost(const Target& target, SyntheticEvent event) const {
    const CGPoint point = event.location;
    event.integerFields[windowIDField] = target.windowID;
    // The screen point becomes an offset from the window's origin: (500, 300) in a window whose
    // frame starts at (200, 100) is stamped as (300, 200).
    loadedOrThrow().setWindowLocation(
        event, CGPoint{point.x - target.windowFrame.minX(), point.y - target.windowFrame.minY()});
    s_.postToPid(target.pid, event);
}

// Turns a non-zero status into an exception, so a refused focus or phase record makes
// withKeyWindow skip the body and go on to the release.
void BackgroundInputTransport::postRecord(const EventRecord& record, const ProcessSerialNumber& psn) const {
    const int32_t status = loadedOrThrow().postEventRecordTo(psn, record);
    if (status != 0) throw Failure::focusRecordFailed(status);
}

void BackgroundInputTransport::pressLoop(const Target& target, CGPoint point, MouseButtonSelection button,
                                         int64_t fromState, int64_t toState, uint64_t flags) const {
    // Every event is made before the first is posted: a creation failure never leaves the button held down
    // in the target process.
    std::vector<SyntheticEvent> events;
    // States 1 to 2 give down 1, up 1, down 2, up 2, which is a double click. Equal bounds give a
    // single pair, which is how press sends one click of a chosen state.
    for (int64_t state = fromState; state <= toState; ++state) {
        events.push_back(mouseEvent(button.downEvent(), point, button.cgButton(), flags, state));
        events.push_back(mouseEvent(button.upEvent(), point, button.cgButton(), flags, state));
    }
    // The pause follows the last up as well, so a double click asks for 4 x 28 = 112 ms.
    for (SyntheticEvent& event : events) {
        stampAndPost(target, std::move(event));
        s_.sleepMilliseconds(pressPauseMs);
    }
}

void BackgroundInputTransport::click(const Target& target, CGPoint point, MouseButtonSelection button,
                                     int64_t clickCount, uint64_t flags, PointerHit hit) const {
    // Checked before an event is created, so an unavailable transport fails without side effects.
    loadedOrThrow();
    // Zero and negative counts still press once.
    const int64_t presses = std::max<int64_t>(clickCount, 1);
    // A popupMenu hit takes the same plain path as other; only web content goes through the
    // key-window steps.
    if (hit == PointerHit::webKitContent)
        withKeyWindow(target, [&] { pressLoop(target, point, button, 1, presses, flags); });
    else
        pressLoop(target, point, button, 1, presses, flags);
}

void BackgroundInputTransport::press(const Target& target, CGPoint point, MouseButtonSelection button,
                                     int64_t clickState, uint64_t flags) const {
    loadedOrThrow();
    pressLoop(target, point, button, clickState, clickState, flags);
}

void BackgroundInputTransport::scroll(const Target& target, CGPoint point, int32_t wheel1, int32_t wheel2,
                                      uint32_t units) const {
    loadedOrThrow();
    std::optional<SyntheticEvent> event = s_.createScrollWheelEvent(units, wheel1, wheel2);
    if (!event) throw Failure::eventCreationFailed();
    // The factory takes no location, so it is set here, before stampAndPost derives the
    // window-relative point from it.
    event->location = point;
    stampAndPost(target, std::move(*event));
}

void BackgroundInputTransport::drag(const Target& target, CGPoint from, CGPoint to) const {
    loadedOrThrow();
    const uint32_t left = MouseButtonSelection(MouseButtonSelection::left).cgButton();
    std::vector<SyntheticEvent> dragged;
    // All twelve events are made outside withKeyWindow, so a creation failure leaves the process's
    // focus untouched.
    const SyntheticEvent down = mouseEvent(CGEventType::leftMouseDown, from, left, 0, 1);
    // k starts at 1 because the down already sits at `from`. With t running from 0.1 to 1, a drag
    // from x = 100 to 200 passes 110, 120 and so on, and reaches 200 before the up.
    for (int k = 1; k <= dragSteps; ++k) {
        const double t = static_cast<double>(k) / dragSteps;
        const CGPoint p{from.x + t * (to.x - from.x), from.y + t * (to.y - from.y)};
        dragged.push_back(mouseEvent(CGEventType::leftMouseDragged, p, left, 0, 1));
    }
    const SyntheticEvent up = mouseEvent(CGEventType::leftMouseUp, to, left, 0, 1);
    withKeyWindow(target, [&] {
        stampAndPost(target, down);
        s_.sleepMilliseconds(pressPauseMs);
        for (const SyntheticEvent& event : dragged) {
            stampAndPost(target, event);
            s_.sleepMilliseconds(dragStepPauseMs);
        }
        // No pause is needed here: for a background target, withKeyWindow waits 50 ms before the
        // release.
        stampAndPost(target, up);
    });
}

void BackgroundInputTransport::sendKeys(const std::vector<SyntheticEvent>& events, const Target& target) const {
    // Keys are posted without a window number or location, so the key window decides where they
    // land. An empty list still goes through the focus and release steps.
    withKeyWindow(target, [&] {
        for (const SyntheticEvent& event : events) s_.postToPid(target.pid, event);
    });
}

void BackgroundInputTransport::sendKeysFrom(const KeyEventSource& events, const Target& target) const {
    withKeyWindow(target, [&] { events([&](const SyntheticEvent& event) { s_.postToPid(target.pid, event); }); });
}

void BackgroundInputTransport::withKeyWindow(const Target& target, const std::function<void()>& body) const {
    const PrivateSymbols::Loaded& loaded = loadedOrThrow();
    if (s_.isFrontmost(target.pid)) {
        // In a frontmost application a focused window that cannot be determined counts as the
        // wrong one, so the body does not run on a guess.
        const std::optional<uint32_t> focused = s_.focusedWindowID(target.pid);
        if (!focused || *focused != target.windowID) throw Failure::targetWindowNotKey();
        body();
        return;
    }
    ProcessSerialNumber psn{};
    // This stands outside the try because without a serial number there is nothing to address a
    // release to.
    if (loaded.getProcessForPID(target.pid, psn) != 0) throw Failure::processNotFound();
    // Holds whatever a record post or the body throws, of whatever type, so that the settling
    // pause and the release come before it travels on.
    std::exception_ptr firstFailure;
    try {
        postRecord(keyFocusRecord(target.windowID, true), psn);
        s_.sleepMilliseconds(focusPauseMs);
        postRecord(phaseRecord(target.windowID, 1), psn);
        postRecord(phaseRecord(target.windowID, 2), psn);
        s_.sleepMilliseconds(keyWindowSettleMs);
        body();
    } catch (...) {
        firstFailure = std::current_exception();
    }
    // The release is posted on every path; its own failure wins over the first one.
    s_.sleepMilliseconds(keyWindowSettleMs);
    postRecord(keyFocusRecord(target.windowID, false), psn);
    if (firstFailure) std::rethrow_exception(firstFailure);
}

std::vector<SyntheticEvent> BackgroundInputTransport::chordEvents(uint16_t keyCode,
                                                                  const std::vector<KeyModifier>& modifiers,
                                                                  const KeyboardEventFactory& createKeyboardEvent) {
    std::vector<SyntheticEvent> events;
    auto add = [&](uint16_t code, bool down, uint64_t flags) {
        std::optional<SyntheticEvent> event = createKeyboardEvent(code, down);
        if (!event) throw Failure::eventCreationFailed();
        event->flags = flags;
        events.push_back(std::move(*event));
    };
    // Each flag is set before its modifier's down and cleared before its up. For cmd+shift+t: 55
    // down with Command, 56 down with Command and Shift, 17 down and up with both, 56 up with
    // Command, 55 up with none.
    uint64_t flags = 0;
    for (const KeyModifier& modifier : modifiers) {
        flags |= modifier.flag;
        add(modifier.keyCode, true, flags);
    }
    add(keyCode, true, flags);
    add(keyCode, false, flags);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        flags &= ~it->flag;
        add(it->keyCode, false, flags);
    }
    return events;
}

std::vector<SyntheticEvent> BackgroundInputTransport::textEvents(std::string_view text,
                                                                 const KeyboardEventFactory& createKeyboardEvent) {
    std::vector<SyntheticEvent> events;
    forEachTextEvent(text, createKeyboardEvent, [&](const SyntheticEvent& event) { events.push_back(event); });
    return events;
}

void BackgroundInputTransport::forEachTextEvent(std::string_view text, const KeyboardEventFactory& createKeyboardEvent,
                                                const std::function<void(const SyntheticEvent&)>& post) {
    const icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !clusters) throw Failure::eventCreationFailed();
    clusters->setText(utf16);
    int32_t start = clusters->first();
    for (int32_t end = clusters->next(); end != icu::BreakIterator::DONE; start = end, end = clusters->next()) {
        std::optional<SyntheticEvent> down = createKeyboardEvent(0, true);
        if (!down) throw Failure::eventCreationFailed();
        down->flags = 0;
        down->unicodeString.assign(reinterpret_cast<const char16_t*>(utf16.getBuffer()) + start,
                                   static_cast<size_t>(end - start));
        std::optional<SyntheticEvent> up = createKeyboardEvent(0, false);
        if (!up) throw Failure::eventCreationFailed();
        up->flags = 0;
        post(*down);
        post(*up);
    }
}

BackgroundInputTransport::PointerHit BackgroundInputTransport::classifyPointerHit(const AXElement& element,
                                                                                  const ElementReads& reads) {
    AXElement current = element;
    // Depth 0 is the element and depth 1 its parent. The limit ends the walk even if the parent
    // links form a cycle.
    for (int depth = 0; depth < pointerHitDepth; ++depth) {
        // An element whose role cannot be read is passed over, and the walk goes on with its
        // parent.
        if (const std::optional<std::string> role = reads.role(current)) {
            if (depth <= 1 && (*role == "AXPopUpButton" || *role == "AXMenuButton")) return PointerHit::popupMenu;
            // The nearest web area settles the answer, so nothing above it is looked at.
            if (*role == "AXWebArea") return isChromiumNode(current, reads) ? PointerHit::other : PointerHit::webKitContent;
            if (*role == "AXWindow") return PointerHit::other;
        }
        const std::optional<AXElement> parent = reads.parent(current);
        if (!parent) return PointerHit::other;
        current = *parent;
    }
    return PointerHit::other;
}

bool BackgroundInputTransport::isChromiumNode(const AXElement& element, const ElementReads& reads) {
    const std::optional<std::vector<std::string>> names = reads.attributeNames(element);
    // A failed read counts as not Chromium, so classifyPointerHit then answers webKitContent and
    // the click takes the key-window path.
    return names && std::find(names->begin(), names->end(), "ChromeAXNodeId") != names->end();
}

EventRecord BackgroundInputTransport::keyFocusRecord(uint32_t windowID, bool focus) {
    EventRecord record = emptyRecord();
    record[8] = 0x0D;
    putWindowNumber(record, windowID);
    // The one byte in which the focus and release records of a window differ.
    record[138] = focus ? 1 : 2;
    return record;
}

EventRecord BackgroundInputTransport::phaseRecord(uint32_t windowID, uint8_t phase) {
    EventRecord record = emptyRecord();
    record[8] = phase;
    // The end is exclusive: bytes 32 to 47 are filled, clear of the window number at 60.
    std::fill(record.begin() + 32, record.begin() + 48, uint8_t{0xFF});
    record[58] = 0x10;
    putWindowNumber(record, windowID);
    return record;
}

}  // namespace corvane
