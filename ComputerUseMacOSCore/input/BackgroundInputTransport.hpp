#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ComputerUseMacOSCore/input/KeyModifier.hpp"
#include "ComputerUseMacOSCore/input/PrivateSymbols.hpp"
#include "ComputerUseMacOSCore/protocol/MouseButtonSelection.hpp"
#include "ComputerUseMacOSVocabulary/AXTypes.hpp"
#include "ComputerUseMacOSVocabulary/EventTypes.hpp"

namespace corvane {

/// Input delivered to a window where it stands, without bringing it forward. Every event is posted to the
/// target process only; pointer events carry the target window's number in event field 51 and their
/// window-relative location. For keys, drags and clicks into web content the process is told through private
/// event records that the target window is its key window for the duration of the input, and afterwards that
/// it no longer is. Every pause goes through the services' sleep.
class BackgroundInputTransport {
public:
    /// The window input goes to: its process, window-server number and bounds in screen points.
    struct Target {
        int32_t pid = 0;
        uint32_t windowID = 0;
        CGRect windowFrame;
        friend bool operator==(const Target&, const Target&) = default;
    };

    /// Why background input failed. Callers map it to a wire error with `withTransportErrors`.
    struct Failure : std::exception {
        enum class Kind {
            unavailable,          ///< an entry point was not resolved; nothing was created or posted
            focusRecordFailed,    ///< a record post returned `status`; after the body, input was delivered
            processNotFound,      ///< the process lookup failed (the application quit)
            eventCreationFailed,  ///< an event could not be created
            targetWindowNotKey,   ///< the target application is frontmost and another window is its key window
        };
        Kind kind = Kind::eventCreationFailed;
        std::vector<std::string> missingSymbols;  ///< unavailable only
        int32_t status = 0;                       ///< focusRecordFailed only

        static Failure unavailable(std::vector<std::string> missingSymbols) {
            Failure f(Kind::unavailable);
            f.missingSymbols = std::move(missingSymbols);
            return f;
        }
        static Failure focusRecordFailed(int32_t status) {
            Failure f(Kind::focusRecordFailed);
            f.status = status;
            return f;
        }
        static Failure processNotFound() { return Failure(Kind::processNotFound); }
        static Failure eventCreationFailed() { return Failure(Kind::eventCreationFailed); }
        static Failure targetWindowNotKey() { return Failure(Kind::targetWindowNotKey); }

        const char* what() const noexcept override { return "background input failed"; }
        friend bool operator==(const Failure& a, const Failure& b) {
            return a.kind == b.kind && a.missingSymbols == b.missingSymbols && a.status == b.status;
        }

    private:
        explicit Failure(Kind kind) : kind(kind) {}
    };

    /// What a click lands on: web content of the engine that needs the key window, a pop-up or menu button
    /// (whose menu a background click would open off screen), or anything else.
    enum class PointerHit { webKitContent, popupMenu, other };

    /// The event field that carries the target window's number on every background pointer event.
    static constexpr uint32_t windowIDField = 51;

    /// What the transport asks of the platform. Event creation uses no event source; `focusedWindowID` answers
    /// the window-server number of the application's AXFocusedWindow, none when it has no focused window,
    /// the value is no element, or the number cannot be read or is absent.
    struct Services {
        const PrivateSymbols* symbols = nullptr;
        std::function<std::optional<SyntheticEvent>(CGEventType type, CGPoint location, uint32_t button)>
            createMouseEvent;
        std::function<std::optional<SyntheticEvent>(uint32_t units, int32_t wheel1, int32_t wheel2)>
            createScrollWheelEvent;
        std::function<void(int32_t pid, const SyntheticEvent& event)> postToPid;
        /// The running application of the process exists and is active (frontmost).
        std::function<bool(int32_t pid)> isFrontmost;
        std::function<std::optional<uint32_t>(int32_t pid)> focusedWindowID;
        std::function<void(int64_t milliseconds)> sleepMilliseconds;
    };

    /// CGEventCreateKeyboardEvent without a source: none when the event cannot be created.
    using KeyboardEventFactory = std::function<std::optional<SyntheticEvent>(uint16_t keyCode, bool keyDown)>;
    /// Key events made as they are wanted: calls its argument with each event in order.
    using KeyEventSource = std::function<void(const std::function<void(const SyntheticEvent&)>& post)>;

    /// The accessibility reads the pointer-hit classification needs. `role`: AXRole as text. `parent`:
    /// AXParent when it reads as an element, none otherwise. `attributeNames`: none when the call fails.
    struct ElementReads {
        std::function<std::optional<std::string>(const AXElement&)> role;
        std::function<std::optional<AXElement>(const AXElement&)> parent;
        std::function<std::optional<std::vector<std::string>>(const AXElement&)> attributeNames;
    };

    explicit BackgroundInputTransport(Services services) : s_(std::move(services)) {}

    /// Every entry point resolved.
    bool isAvailable() const;
    /// The names that were not resolved, in resolution order.
    const std::vector<std::string>& missingSymbols() const;

    /// Presses the button max(clickCount, 1) times at the screen point: per press a down then an up with
    /// click state i and the flags, each followed by 28 ms. Both events of a press are created before the down
    /// is posted, so a creation failure never leaves the button held. `webKitContent` runs the presses inside
    /// `withKeyWindow`. The count is not limited here. Throws Failure.
    void click(const Target& target, CGPoint point, MouseButtonSelection button, int64_t clickCount, uint64_t flags,
               PointerHit hit) const;
    /// One press with the given click state, never inside `withKeyWindow`. Throws Failure.
    void press(const Target& target, CGPoint point, MouseButtonSelection button, int64_t clickState,
               uint64_t flags) const;
    /// One wheel event (two wheels) at the point; no pause, no key window. Throws Failure.
    void scroll(const Target& target, CGPoint point, int32_t wheel1, int32_t wheel2, uint32_t units) const;
    /// Inside `withKeyWindow`: left down at `from`, 28 ms, ten dragged events along the line each followed by
    /// 10 ms, left up at `to`; click state 1, flags 0. Every event is created before the first is posted.
    /// Throws Failure.
    void drag(const Target& target, CGPoint from, CGPoint to) const;
    /// Inside `withKeyWindow`: posts the events to the process in order, without pauses. Throws Failure.
    void sendKeys(const std::vector<SyntheticEvent>& events, const Target& target) const;
    /// The same with events made while they are posted.
    void sendKeysFrom(const KeyEventSource& events, const Target& target) const;

    /// Runs `body` with the target window as the process's key window. A frontmost application's key window
    /// cannot be changed: the body runs only when its focused window is the target (no records), else
    /// targetWindowNotKey. Otherwise: process lookup (processNotFound), focus record, 20 ms, phase records 1
    /// and 2, 50 ms, body, 50 ms, release record. Every path past the process lookup posts the release record;
    /// on failure the first failure is thrown, unless the release post itself fails, whose failure wins.
    /// Errors of the body other than Failure pass unchanged after the release.
    void withKeyWindow(const Target& target, const std::function<void()>& body) const;

    /// The events of a chord: modifier downs (flags accumulating), key down and up (all flags), modifier ups in
    /// reverse order (each without its own flag). Throws Failure::eventCreationFailed.
    static std::vector<SyntheticEvent> chordEvents(uint16_t keyCode, const std::vector<KeyModifier>& modifiers,
                                                   const KeyboardEventFactory& createKeyboardEvent);
    /// Per user-perceived character (extended grapheme cluster): a key-down of key 0 carrying the character's
    /// UTF-16 units, then a key-up of key 0 without a string; flags 0. Invalid UTF-8 counts as U+FFFD. Throws
    /// Failure::eventCreationFailed.
    static std::vector<SyntheticEvent> textEvents(std::string_view text,
                                                  const KeyboardEventFactory& createKeyboardEvent);
    /// The events of textEvents handed to `post` one character at a time, so that a long text is never held
    /// as events: both events of a character are created before its key-down is handed over (a creation
    /// failure never leaves a key down), the characters before the failure having been handed over.
    static void forEachTextEvent(std::string_view text, const KeyboardEventFactory& createKeyboardEvent,
                                 const std::function<void(const SyntheticEvent&)>& post);

    /// Looks at the element and its ancestors (at most 48): a pop-up or menu button as the element or its
    /// parent is `popupMenu`; a web area is `webKitContent` unless it is a Chromium node; a window, a failed
    /// parent read, or the limit is `other`.
    static PointerHit classifyPointerHit(const AXElement& element, const ElementReads& reads);
    /// The element advertises "ChromeAXNodeId".
    static bool isChromiumNode(const AXElement& element, const ElementReads& reads);

    /// The key-focus record: byte 4 = 248, byte 8 = 13, bytes 60-63 the window number, byte 138 = 1 to focus
    /// and 2 to release.
    static EventRecord keyFocusRecord(uint32_t windowID, bool focus);
    /// Phase record 1 or 2: byte 4 = 248, byte 8 = the phase, bytes 32-47 = 0xFF, byte 58 = 0x10, bytes 60-63
    /// the window number.
    static EventRecord phaseRecord(uint32_t windowID, uint8_t phase);

private:
    const PrivateSymbols::Loaded& loadedOrThrow() const;
    SyntheticEvent mouseEvent(CGEventType type, CGPoint point, uint32_t button, uint64_t flags,
                              int64_t clickState) const;
    void stampAndPost(const Target& target, SyntheticEvent event) const;
    void postRecord(const EventRecord& record, const ProcessSerialNumber& psn) const;
    void pressLoop(const Target& target, CGPoint point, MouseButtonSelection button, int64_t fromState,
                   int64_t toState, uint64_t flags) const;

    Services s_;
};

}  // namespace corvane
