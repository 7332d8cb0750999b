#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/platform/Capture.hpp"
#include "ComputerUseMacOS/platform/Events.hpp"
#include "ComputerUseMacOS/platform/Pasteboard.hpp"
#include "ComputerUseMacOS/platform/PrivateEntryPoints.hpp"
#include "ComputerUseMacOS/platform/Workspace.hpp"
#include "ComputerUseMacOS/platform/simulated/AttributeSlots.hpp"
#include "ComputerUseMacOS/platform/simulated/RecentLog.hpp"
#include "ComputerUseMacOS/platform/simulated/TextEditing.hpp"
#include "ComputerUseMacOS/platform/simulated/TextFieldBehaviour.hpp"
#include "ComputerUseMacOS/platform/simulated/WindowHitIndex.hpp"
#include "ComputerUseMacOSVocabulary/AXTypes.hpp"

namespace corvane::simulated {

class RecordedWindowImage;

/// An attribute as an application holds it: a value, or a read that fails with a code (after a delay in
/// virtual seconds, to imitate a slow application).
struct StoredValue {
    AXValue value;
    AXError error = AXError::success;
    double delay = 0;
};

/// One change the desktop can make to itself: the verbs of the scene's "on" handlers and timelines.
struct Effect {
    enum class Kind {
        set, toggle, add, remove, open, close, move, focus, activate, hide, stopAnswering, resumeAnswering,
        terminate, pasteboard, showMenu, setActions, grant,
    };
    Kind kind = Kind::set;
    std::string element;   ///< scene id of the element acted on; empty: the element whose handler runs
    std::string parent;    ///< add: scene id of the new parent
    uint64_t added = 0;    ///< add: the element, built when the scene was loaded
    std::string attribute;
    AXValue value;
    std::string valueElement;  ///< set: the value is this element
    std::optional<CGRect> frame;
    std::optional<size_t> index;
    int32_t pid = 0;
    double delay = 0;
    std::vector<PasteboardItem> items;
    std::vector<std::string> actions;  ///< setActions: the element's new action names
    std::string permission;  ///< grant: "accessibility" or "screenRecording"
};

using Effects = std::vector<Effect>;

/// An accessibility element of a simulated application. Ids are global (index into DesktopState::elements
/// plus one), so (pid, id) names one element for the life of the desktop.
struct SimElement {
    uint64_t id = 0;
    int32_t pid = 0;
    std::string sceneId;
    bool attached = true;                 ///< false once removed, or before an "add" puts it in the tree
    uint64_t parent = 0;                  ///< 0: a window (its parent is the application)
    std::vector<uint64_t> children;       ///< in the application's order; may name any element, cycles included
    std::optional<std::vector<uint64_t>> rows;
    /// Entries are added or changed in place, never erased: the slot index below points into them.
    std::map<std::string, StoredValue, std::less<>> attributes;
    std::optional<CGRect> frame;          ///< screen points, top-left origin
    std::vector<std::string> actions;
    bool actionsUnreadable = false;
    std::optional<std::set<std::string>> settable;  ///< none: the defaults of the role
    std::optional<std::vector<std::string>> attributeNames;
    bool attributeNamesUnreadable = false;
    // Windows.
    bool isWindow = false;
    std::optional<uint32_t> windowNumber;
    bool numberThroughGetWindow = true;
    bool numberThroughAttribute = true;
    std::optional<StoredValue> getWindowResult;
    // Behaviour.
    uint64_t menu = 0;  ///< an AXMenu element shown by AXShowMenu, a right click or pressing a pop-up
    std::map<std::string, Effects> on;
    bool draggable = false;
    uint64_t dragMoves = 0;  ///< 0: the element itself
    bool acceptsDrops = false;  ///< a list that takes the elements dropped on it (ListDrops)
    double disabledFor = 0;
    std::optional<double> enabledAt;
    bool keepsValue = false;
    TextFieldBehaviour text;
    /// Where the last edit left the caret in the text value; every other writer of AXValue resets it.
    mutable TextEditing::TextCursor textCursor;
    /// Calls that fail although reads still answer: performing these actions, writing these attributes (an
    /// error code, after a delay; a delay of the messaging timeout imitates an unanswered call).
    std::map<std::string, StoredValue, std::less<>> actionFailures;
    std::map<std::string, StoredValue, std::less<>> writeFailures;

    /// Liveness as last worked out, valid while DesktopState::structureVersion equals liveVersion.
    mutable uint64_t liveVersion = 0;
    mutable bool liveMemo = false;
    /// `attributes` by AttributeSlots number (nullptr where the element stores none), as built when the map
    /// held `slottedCount` entries; rebuilt when an entry or a slot is added.
    mutable std::vector<const StoredValue*> slotted;
    mutable size_t slottedCount = 0;
    mutable const void* slottedFor = nullptr;  ///< the map the index was built from (a copy builds its own)

    /// The stored entries by slot, current for `slots` until the next change to the element or the slots (a
    /// batch checks once, then indexes for every name).
    const std::vector<const StoredValue*>& attributesBySlot(const AttributeSlots& slots) const {
        if (slotted.size() != slots.size() || slottedCount != attributes.size() || slottedFor != &attributes)
            indexBySlot(slots);
        return slotted;
    }
    void indexBySlot(const AttributeSlots& slots) const {
        slotted.assign(slots.size(), nullptr);
        slottedCount = attributes.size();
        slottedFor = &attributes;
        for (const auto& [name, stored] : attributes) {
            uint32_t at = 0;
            if (slots.find(name, at)) slotted[at] = &stored;
        }
    }

    const StoredValue* attribute(std::string_view name) const {
        auto it = attributes.find(name);
        return it == attributes.end() ? nullptr : &it->second;
    }
    const std::string* role() const {
        auto* stored = attribute("AXRole");
        return stored ? stored->value.get<std::string>() : nullptr;
    }
    bool hasRole(std::string_view name) const {
        auto* r = role();
        return r && *r == name;
    }
};

struct SimApplication {
    int32_t pid = 0;
    std::optional<std::string> name;
    std::optional<std::string> bundleIdentifier;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool active = false;
    bool hidden = false;
    bool terminated = false;
    bool processExists = true;
    bool answers = true;
    std::optional<double> stopsAnsweringAt;
    bool refusesActivation = false;
    int32_t keyFocusRecordStatus = 0;
    bool processLookupFails = false;  ///< GetProcessForPID fails although the application is there
    std::vector<uint64_t> windows;  ///< window elements in the application's order
    uint64_t focusedWindow = 0;
    uint64_t focusedElement = 0;
    std::map<std::string, StoredValue, std::less<>> attributes;  ///< extra attributes of the application element
    std::optional<uint32_t> keyWindowOverride;                    ///< set by key-focus event records
    std::optional<double> messagingTimeout;
};

/// A window-server window. Keys the scene gives are fixed; the others follow the accessibility window.
struct ServerWindow {
    uint32_t number = 0;
    int32_t ownerPid = 0;
    uint64_t element = 0;
    nlohmann::json fixed = nlohmann::json::object();  ///< kCGWindow* keys given by the scene
    std::vector<std::string> omitted;
};

struct TimelineEntry {
    enum class Trigger { at, afterAction, afterInput, afterOpenURL };
    Trigger trigger = Trigger::at;
    double at = 0;
    uint64_t element = 0;  ///< afterAction: the element; afterInput: the element or an ancestor; 0 for any
    int32_t pid = 0;       ///< afterInput: the receiving application, 0 for any
    std::string name;      ///< afterAction: the action; afterInput: "click", "key", "scroll", "drag" or "any";
                           ///< afterOpenURL: the start of the URL
    double delay = 0;
    Effects effects;
    bool fired = false;
};

struct ScheduledEffects {
    double at = 0;
    uint64_t actor = 0;
    Effects effects;
};

enum class CaptureEngine { works, noImage, fails, hangs };

/// One event as the desktop received it, for tests that check what reached which window.
struct DeliveredEvent {
    SyntheticEvent event;
    int32_t postedToPid = 0;  ///< 0: posted to the system event stream
    int32_t receiverPid = 0;  ///< 0: nobody received it
    uint32_t receiverWindow = 0;
    uint64_t receiverElement = 0;
};

struct DeliveredRecord {
    int32_t pid = 0;
    EventRecord record{};
    int32_t status = 0;
};

/// Whether one kind of synthetic event can be created: always (no limit) or for the first `limit` events.
struct EventCreation {
    std::optional<int64_t> limit;
    int64_t created = 0;

    /// Counts one creation; false once the limit is reached.
    bool create() {
        if (limit && created >= *limit) return false;
        ++created;
        return true;
    }
};

struct PointerPress {
    uint64_t element = 0;
    CGPoint point;
    bool dragged = false;
};

/// Everything the simulated desktop knows. Guarded by the desktop's mutex; the functions that work on it
/// assume the caller holds it.
struct DesktopState {
    DesktopState() = default;
    // Moved, never copied: the pointers below point into this state's own elements, which a move keeps in place.
    DesktopState(DesktopState&&) = default;
    DesktopState& operator=(DesktopState&&) = default;
    DesktopState(const DesktopState&) = delete;
    DesktopState& operator=(const DesktopState&) = delete;

    std::deque<SimElement> elements;  ///< a deque: references stay valid while the loader adds elements
    /// `elements` by id (id n at n - 1): every call looks elements up, and one index is cheaper than the deque's.
    /// Kept by newElement and dropElementsFrom.
    std::vector<SimElement*> elementsById;
    /// Changes whenever an element's `attached`, `parent` or `isWindow` changes (call structureChanged), so
    /// that liveness worked out once holds until then and costs the same at any depth.
    uint64_t structureVersion = 1;
    void structureChanged() { ++structureVersion; }
    /// Changes whenever an element's frame or role changes (call geometryChanged), so that what hit tests work
    /// out of the frames holds until then.
    uint64_t geometryVersion = 1;
    void geometryChanged() { ++geometryVersion; }
    std::unordered_map<uint64_t, WindowHitIndex> hitIndexes;  ///< by window element
    AttributeSlots attributeSlots;  ///< the names batched reads have asked
    std::unordered_map<std::string, uint64_t> elementsBySceneId;
    std::vector<SimApplication> applications;  ///< in the platform's order
    std::vector<ServerWindow> windowList;      ///< front to back
    bool windowListFails = false;
    std::vector<Screen> screens;
    std::vector<PasteboardItem> pasteboardItems;
    int64_t pasteboardChangeCount = 0;
    bool pasteboardRefusesWrites = false;
    std::set<uint64_t> suggesting;  ///< autocompleting text fields showing a suggestion
    CaptureEngine windowListImage = CaptureEngine::works;
    CaptureEngine screenCaptureKit = CaptureEngine::works;
    double captureHangSeconds = 10;
    double messagingTimeout = 6.0;  ///< the platform default until someone sets it
    std::vector<TimelineEntry> timeline;
    std::vector<std::string> openedURLs;
    std::set<std::string> grantedPermissions;  ///< by "grant" effects
    std::vector<ScheduledEffects> scheduled;
    RecentLog<DeliveredEvent> deliveredEvents;
    RecentLog<DeliveredRecord> deliveredRecords;
    std::optional<PointerPress> pointerPress;
    bool eventSourceFails = false;
    EventCreation mouseEvents;
    EventCreation keyboardEvents;
    EventCreation scrollEvents;
    std::map<std::string, int64_t> launchableBundles;  ///< openApplication exit status by bundle identifier
    /// Recorded pixels by window element, for windows whose scene names an image.
    std::unordered_map<uint64_t, std::shared_ptr<const RecordedWindowImage>> recordedImages;

    /// Whether the passing of time can change anything: a timeline, effects scheduled or a field suggesting.
    /// Every call to the desktop catches up first, and in most scenes there is nothing to catch up with.
    bool awaitsTime() const { return !timeline.empty() || !scheduled.empty() || !suggesting.empty(); }

    SimElement* element(uint64_t id) { return id == 0 || id > elementsById.size() ? nullptr : elementsById[id - 1]; }
    const SimElement* element(uint64_t id) const {
        return id == 0 || id > elementsById.size() ? nullptr : elementsById[id - 1];
    }
    SimApplication* application(int32_t pid) {
        for (auto& app : applications)
            if (app.pid == pid) return &app;
        return nullptr;
    }
    SimElement& newElement(int32_t pid) {
        elements.emplace_back();
        auto& e = elements.back();
        e.id = elements.size();
        e.pid = pid;
        elementsById.push_back(&e);
        return e;
    }
    /// Forgets the elements from `count` on (those made for a change that failed).
    void dropElementsFrom(size_t count) {
        elements.resize(count);
        elementsById.resize(count);
    }
};

}  // namespace corvane::simulated
