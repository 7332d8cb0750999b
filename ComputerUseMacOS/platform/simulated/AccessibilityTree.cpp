#include "ComputerUseMacOS/platform/simulated/AccessibilityTree.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "ComputerUseMacOS/platform/simulated/TextEditing.hpp"
#include "ComputerUseMacOS/platform/simulated/ValueWrites.hpp"
#include "ComputerUseMacOS/platform/simulated/WindowList.hpp"

namespace corvane::simulated {
namespace {

// Roles whose AXValue can be written when the element brings no settable list of its own.
constexpr std::string_view valueSettableRoles[] = {"AXCheckBox", "AXComboBox", "AXRadioButton", "AXSearchField",
                                                   "AXSlider", "AXTextArea", "AXTextField"};

bool contains(std::initializer_list<std::string_view> list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

CGRect intersection(const CGRect& a, const CGRect& b) {
    double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
    double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    // Rectangles that do not meet give a size of 0, not a negative one: spans 0 to 10 and 20 to 30
    // give x 20 and width 0.
    return CGRect{{x0, y0}, {std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)}};
}

// Large but finite, so that adding the width to the origin gives 1e12; with infinities the same
// sum would not be a number.
const CGRect unbounded{{-1e12, -1e12}, {2e12, 2e12}};

/// Apart from the check below, which runs for every failed answer and so is kept small enough to inline.
void resetToNone(AXValue& value) { value = AXValue(); }

/// A reused answer may hold an earlier value; a failed one holds none. Most answers fail in a walk and already
/// hold none from the walk's previous element, so the reset is skipped there.
inline void holdNone(AXValue& value) {
    const auto* other = value.get<AXOtherValue>();
    // The length is tested first, so the four bytes are compared only in a name that is exactly
    // that long.
    if (!other || other->typeName.size() != 4 || std::memcmp(other->typeName.data(), "none", 4) != 0) resetToNone(value);
}

}  // namespace

bool isTextRole(std::string_view role) {
    return contains({"AXTextField", "AXTextArea", "AXSearchField", "AXComboBox"}, role);
}

AXElement AccessibilityTree::handle(uint64_t id) const {
    const SimElement* e = s_.element(id);
    // An id that is not in the scene still gets a handle, with pid 0. Using it fails later,
    // because live() finds no element for it.
    return AXElement::element(e ? e->pid : 0, id);
}

// Turns ids into handles and drops those that are unknown or not live, so the array can be shorter
// than the list of ids.
void AccessibilityTree::handles(const std::vector<uint64_t>& ids, AXValue& value) const {
    // Filled in place: a reused answer that holds an array keeps its storage.
    auto* out = std::get_if<AXValue::Array>(&value.storage);
    if (out) out->clear();
    else out = &value.storage.emplace<AXValue::Array>();
    out->reserve(ids.size());
    for (uint64_t id : ids)
        if (const SimElement* e = s_.element(id); e && isLive(*e)) out->emplace_back(AXElement::element(e->pid, id));
}

// Comes before a request to an application. A process that is gone fails at once, while one that
// has stopped answering first uses up the timeout, its own or else the scene's. With
// stopsAnsweringAt 5 and a timeout of 6, a request at time 5 returns at 11. Both cases give the
// same error, so only the elapsed time tells them apart.
AXError AccessibilityTree::reach(int32_t pid) {
    SimApplication* app = s_.application(pid);
    if (!app || app->terminated || !app->processExists) return AXError::cannotComplete;
    const bool stopped = !app->answers || (app->stopsAnsweringAt && clock_.now() >= *app->stopsAnsweringAt);
    if (!stopped) return AXError::success;
    clock_.advance(app->messagingTimeout.value_or(s_.messagingTimeout));
    return AXError::cannotComplete;
}

bool AccessibilityTree::isLive(uint64_t id) const {
    const SimElement* e = s_.element(id);
    return e && isLive(*e);
}

// An element is live when each step up to its nearest window, that window included, is attached. A
// detached ancestor or a chain that ends without a window makes everything below it not live.
bool AccessibilityTree::workOutLiveness(const SimElement& element) const {
    // Walk up only to the first element whose answer is already known, then remember the answer on the way
    // walked: a walk that reads parents before children pays one step per element at any depth.
    const uint64_t version = s_.structureVersion;
    const SimElement* e = &element;
    bool live = false;
    size_t steps = 0;
    // The limit on steps ends the walk if parents form a loop, in which case the answer stays
    // false.
    for (; e && steps <= s_.elements.size(); ++steps) {
        if (e->liveVersion == version) {
            live = e->liveMemo;
            break;
        }
        // Tested before isWindow, so a detached window is not live either.
        if (!e->attached) break;
        if (e->isWindow) {
            live = true;
            break;
        }
        e = s_.element(e->parent);
    }
    const SimElement* marked = &element;
    // Walks the same path again and gives each element on it the one answer, which holds for all
    // of them. Asking about a button inside a group inside a window marks all three, so a later
    // question about the group ends at its first step.
    for (size_t step = 0; marked && step <= steps; ++step) {
        marked->liveVersion = version;
        marked->liveMemo = live;
        if (marked == e) break;
        marked = s_.element(marked->parent);
    }
    return live;
}

// Turns a handle into its element, or null. The pid has to match as well as the id, so a handle
// made for another process does not reach this element.
SimElement* AccessibilityTree::live(const AXElement& element) {
    if (element.kind != AXElement::Kind::element) return nullptr;
    SimElement* e = s_.element(element.id);
    if (!e || e->pid != element.pid || !isLive(*e)) return nullptr;
    return e;
}

// Returns the nearest window, which is the element itself when it is one, or 0. Attachment is not
// considered here; callers that care test liveness separately.
uint64_t AccessibilityTree::containingWindow(uint64_t id) const {
    const SimElement* e = s_.element(id);
    for (size_t steps = 0; e && steps <= s_.elements.size(); ++steps) {
        if (e->isWindow) return e->id;
        e = s_.element(e->parent);
    }
    return 0;
}

// Not const, because the first question starts the countdown. With disabledFor 2 and a first
// question at time 10, the element is disabled until 12; after that the stored AXEnabled decides,
// and an element without one counts as enabled.
bool AccessibilityTree::isEnabled(SimElement& e) {
    if (e.disabledFor > 0) {
        if (!e.enabledAt) e.enabledAt = clock_.now() + e.disabledFor;
        if (clock_.now() < *e.enabledAt) return false;
    }
    auto* enabled = e.attribute("AXEnabled");
    return !(enabled && enabled->value == AXValue(false));
}

bool AccessibilityTree::isSettable(const SimElement& e, std::string_view attribute) const {
    // A list given by the element replaces the role-based rules below completely and does not add
    // to them.
    if (e.settable) return e.settable->count(std::string(attribute)) > 0;
    // The role by its slot rather than by name: the settable probe asks this of every text field in a walk.
    const StoredValue* stored = e.attributesBySlot(s_.attributeSlots)[AttributeSlots::roleSlot];
    const std::string* text = stored ? stored->value.get<std::string>() : nullptr;
    const std::string_view role = text ? std::string_view(*text) : std::string_view();
    if (attribute == "AXValue")
        return std::find(std::begin(valueSettableRoles), std::end(valueSettableRoles), role) != std::end(valueSettableRoles);
    if (attribute == "AXSelectedTextRange" || attribute == "AXFocused") return isTextRole(role) || (attribute == "AXFocused" && e.isWindow);
    // Windows are settled here, so the row and expansion rules below do not apply to them.
    if (e.isWindow) return contains({"AXMinimized", "AXMain", "AXPosition", "AXSize"}, attribute);
    if (attribute == "AXSelected") return contains({"AXRow", "AXOutlineRow", "AXCell"}, role);
    if (attribute == "AXSelectedRows") return e.rows.has_value();
    if (attribute == "AXExpanded") return e.attribute("AXExpanded") != nullptr;
    return false;
}

// The delay is spent before the result is known, so a stored error takes as long as a stored
// value.
inline AXError AccessibilityTree::storedError(const StoredValue& stored) {
    if (stored.delay > 0) clock_.advance(stored.delay);
    return stored.error;
}

inline AXError AccessibilityTree::stored(const StoredValue& stored, AXValue& value) {
    const AXError error = storedError(stored);
    // On an error the caller's value is left as it was; the batched read resets it through
    // holdNone.
    if (error != AXError::success) return error;
    // Most stored values are texts. Copied straight into a reused answer that holds a text, the copy keeps the
    // answer's buffer; into one that holds something else, it is made before the old value goes (as the
    // variant's own assignment would, but without its dispatch and second move).
    if (const auto* text = std::get_if<std::string>(&stored.value.storage)) {
        if (auto* into = std::get_if<std::string>(&value.storage)) *into = *text;
        else value.storage.emplace<std::string>(std::string(*text));
        return AXError::success;
    }
    value = stored.value;
    return AXError::success;
}

// Returns the first active application that has not terminated, or null when there is none.
SimApplication* AccessibilityTree::frontmostApplication() {
    for (auto& app : s_.applications)
        if (app.active && !app.terminated) return &app;
    return nullptr;
}

AXError AccessibilityTree::readSystemWideAttribute(const std::string& attribute, AXValue& value) {
    if (attribute == "AXRole") {
        value = "AXSystemWide";
        return AXError::success;
    }
    if (attribute != "AXFocusedApplication" && attribute != "AXFocusedUIElement" && attribute != "AXFocusedWindow")
        return AXError::attributeUnsupported;
    SimApplication* app = frontmostApplication();
    if (!app) return AXError::noValue;
    // Answered from the scene without reach(), so the focused application is known even while it
    // does not respond. The other two names are questions to the application itself and can time
    // out.
    if (attribute == "AXFocusedApplication") {
        value = AXElement::application(app->pid);
        return AXError::success;
    }
    if (AXError reached = reach(app->pid); reached != AXError::success) return reached;
    return readApplicationAttribute(*app, attribute, value);
}

AXError AccessibilityTree::readApplicationAttribute(SimApplication& app, const std::string& attribute, AXValue& value) {
    // A stored attribute wins over the worked-out answers below, the role included.
    if (auto it = app.attributes.find(attribute); it != app.attributes.end()) return stored(it->second, value);
    if (attribute == "AXRole") {
        value = "AXApplication";
    } else if (attribute == "AXRoleDescription") {
        value = "application";
    } else if (attribute == "AXTitle") {
        // noValue says that the attribute exists but is empty, while attributeUnsupported says
        // that there is no such attribute. The branches below keep to the same distinction.
        if (!app.name) return AXError::noValue;
        value = *app.name;
    } else if (attribute == "AXWindows" || attribute == "AXChildren") {
        handles(windowsFrontToBack(app.pid), value);
    } else if (attribute == "AXFocusedWindow" || attribute == "AXMainWindow") {
        // The focus fields hold ids that can outlast their element, so they are tested for
        // liveness at each read.
        if (!app.focusedWindow || !isLive(app.focusedWindow)) return AXError::noValue;
        value = handle(app.focusedWindow);
    } else if (attribute == "AXFocusedUIElement") {
        if (!app.focusedElement || !isLive(app.focusedElement)) return AXError::noValue;
        value = handle(app.focusedElement);
    } else if (attribute == "AXFrontmost") {
        value = app.active;
    } else if (attribute == "AXHidden") {
        value = app.hidden;
    } else {
        return AXError::attributeUnsupported;
    }
    return AXError::success;
}

// Takes the application's windows in window-list order first and then appends live ones missing
// from that list. With B, A in the list and A, B, C in the application, the result is B, A, C.
std::vector<uint64_t> AccessibilityTree::windowsFrontToBack(int32_t pid) const {
    std::vector<uint64_t> out;
    for (auto& window : s_.windowList)
        if (window.ownerPid == pid && window.element && isLive(window.element)) out.push_back(window.element);
    // The cast removes const for the lookup; the application is only read here.
    if (auto* app = const_cast<DesktopState&>(s_).application(pid)) {
        for (uint64_t w : app->windows)
            if (isLive(w) && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    }
    return out;
}

namespace {

/// The attributes the desktop works out rather than stores.
enum class Computed {
    none,
    children,
    parent,
    window,
    position,
    size,
    focused,
    main,
    rows,
    selectedRows,
    windowNumber,
    numberOfCharacters,
    enabled,  ///< stored, but worked out while the element is disabled for a while
};

// AXWindow and AXTopLevelUIElement share one kind and so one answer. A name outside the table
// gives none, which means unsupported unless the element stores it.
Computed computedAttribute(std::string_view name) {
    // Batches resolve their names once per list; single reads compare lengths first, which rules out most names.
    static constexpr std::pair<std::string_view, Computed> table[] = {
        {"AXChildren", Computed::children},
        {"AXParent", Computed::parent},
        {"AXWindow", Computed::window},
        {"AXTopLevelUIElement", Computed::window},
        {"AXPosition", Computed::position},
        {"AXSize", Computed::size},
        {"AXFocused", Computed::focused},
        {"AXMain", Computed::main},
        {"AXRows", Computed::rows},
        {"AXSelectedRows", Computed::selectedRows},
        {"AXWindowNumber", Computed::windowNumber},
        {"AXNumberOfCharacters", Computed::numberOfCharacters},
        {"AXEnabled", Computed::enabled},
    };
    for (const auto& [known, kind] : table)
        if (known == name) return kind;
    return Computed::none;
}

// Passes the kind as a plain number, because the enum is known in this source file only; readers
// cast it back.
uint8_t classifyName(std::string_view name) { return static_cast<uint8_t>(computedAttribute(name)); }

/// Whether an attribute the element stores is answered from the store: one disabled for a while works out AXEnabled.
bool storedAnswers(const SimElement& e, Computed kind) { return !(kind == Computed::enabled && e.disabledFor > 0); }

}  // namespace

AXError AccessibilityTree::readElementAttribute(SimElement& e, const std::string& attribute, AXValue& value) {
    // A single read finds its stored value by name, whereas the batched read can hand one over
    // that it found by slot.
    return readElementAttribute(e, e.attribute(attribute), static_cast<uint8_t>(computedAttribute(attribute)), value);
}

inline AXError AccessibilityTree::readElementAttribute(SimElement& e, const StoredValue* storedValue, uint8_t computed,
                                                       AXValue& value) {
    // Most names of a batch are stored or neither stored nor worked out; both are answered here, the rest apart.
    const auto kind = static_cast<Computed>(computed);
    // A stored value wins even for a name that could be worked out. AXEnabled with a running delay
    // is the exception, since the stored answer would ignore the countdown.
    if (storedValue && storedAnswers(e, kind)) return stored(*storedValue, value);
    if (kind == Computed::none) return AXError::attributeUnsupported;
    return computedValue(e, computed, value);
}

AXError AccessibilityTree::computedValue(SimElement& e, uint8_t computed, AXValue& value) {
    // Values are assigned to the variant itself: a reused answer mostly holds the same type already. The names
    // a walk asks of every element are worked out here, the others apart, which keeps this function small.
    switch (static_cast<Computed>(computed)) {
        // Children that are detached or unknown are dropped by handles(), so an element can report
        // fewer than its scene lists.
        case Computed::children: handles(e.children, value); return AXError::success;
        case Computed::position:
            // An element without a frame has neither position nor size, which is reported as
            // unsupported rather than as zeros.
            if (!e.frame) return AXError::attributeUnsupported;
            value.storage = e.frame->origin;
            return AXError::success;
        case Computed::size:
            if (!e.frame) return AXError::attributeUnsupported;
            value.storage = e.frame->size;
            return AXError::success;
        case Computed::rows:
            if (!e.rows) return AXError::attributeUnsupported;
            handles(*e.rows, value);
            return AXError::success;
        default: return otherComputedValue(e, computed, value);
    }
}

AXError AccessibilityTree::otherComputedValue(SimElement& e, uint8_t computed, AXValue& value) {
    switch (static_cast<Computed>(computed)) {
        case Computed::parent:
            if (e.isWindow) value.storage = AXElement::application(e.pid);
            else if (isLive(e.parent)) value.storage = handle(e.parent);
            else return AXError::noValue;
            break;
        case Computed::window: {
            uint64_t window = containingWindow(e.id);
            if (!window || e.isWindow) return AXError::attributeUnsupported;
            value.storage = handle(window);
            break;
        }
        case Computed::focused: {
            SimApplication* app = s_.application(e.pid);
            value.storage = app && (e.isWindow ? app->focusedWindow == e.id : app->focusedElement == e.id);
            break;
        }
        case Computed::main: {
            if (!e.isWindow) return AXError::attributeUnsupported;
            SimApplication* app = s_.application(e.pid);
            value.storage = app && app->focusedWindow == e.id;
            break;
        }
        case Computed::selectedRows: {
            if (!e.rows) return AXError::attributeUnsupported;
            std::vector<uint64_t> selected;
            for (uint64_t row : *e.rows)
                if (auto* r = s_.element(row); r && r->attribute("AXSelected") && r->attribute("AXSelected")->value == AXValue(true))
                    selected.push_back(row);
            handles(selected, value);
            break;
        }
        case Computed::windowNumber:
            if (!e.isWindow || !e.numberThroughAttribute) return AXError::attributeUnsupported;
            if (!e.windowNumber) return AXError::noValue;
            value.storage = static_cast<int64_t>(*e.windowNumber);
            break;
        case Computed::numberOfCharacters: {
            if (!e.role() || !isTextRole(*e.role())) return AXError::attributeUnsupported;
            auto* v = e.attribute("AXValue");
            if (!v || !v->value.is<std::string>()) return AXError::noValue;
            value.storage = TextEditing::utf16Length(*v->value.get<std::string>(), e.textCursor);
            break;
        }
        case Computed::enabled:
            if (!(e.disabledFor > 0)) return AXError::attributeUnsupported;
            value.storage = isEnabled(e);
            break;
        default: return AXError::attributeUnsupported;  // none, and the names worked out above
    }
    return AXError::success;
}

// Lists the stored names first and then those that can be worked out, leaving out any already
// stored. The conditions follow those under which the values are answered, so a change to one side
// needs the same change on the other.
std::vector<std::string> AccessibilityTree::computedNames(SimElement& e) {
    std::vector<std::string> names;
    for (auto& [name, _] : e.attributes) names.push_back(name);
    auto add = [&](const char* name) {
        if (!e.attribute(name)) names.emplace_back(name);
    };
    add("AXChildren");
    add("AXParent");
    add("AXFocused");
    if (!e.isWindow) {
        add("AXWindow");
        add("AXTopLevelUIElement");
    }
    if (e.frame) {
        add("AXPosition");
        add("AXSize");
    }
    if (e.isWindow) add("AXMain");
    if (e.isWindow && e.numberThroughAttribute) add("AXWindowNumber");
    if (e.rows) {
        add("AXRows");
        add("AXSelectedRows");
    }
    if (e.disabledFor > 0) add("AXEnabled");
    if (e.role() && isTextRole(*e.role())) add("AXNumberOfCharacters");
    return names;
}

AXError AccessibilityTree::copyAttributeValue(const AXElement& element, const std::string& attribute, AXValue& value) {
    if (element.kind == AXElement::Kind::systemWide) return readSystemWideAttribute(attribute, value);
    if (AXError reached = reach(element.pid); reached != AXError::success) return reached;
    // reach() succeeds only for an application that exists, so the lookup can be dereferenced.
    if (element.kind == AXElement::Kind::application) return readApplicationAttribute(*s_.application(element.pid), attribute, value);
    SimElement* e = live(element);
    if (!e) return AXError::invalidUIElement;
    return readElementAttribute(*e, attribute, value);
}

// An error returned here means that the whole batch failed and the answers are untouched.
// Otherwise the call succeeds and each answer carries its own error, in the order of the names
// asked.
AXError AccessibilityTree::copyMultipleAttributeValues(const AXElement& element,
                                                       const std::vector<std::string>& attributes,
                                                       std::vector<AttributeAnswer>& answers,
                                                       const AttributeList* list) {
    auto answerEach = [&](auto&& read) {
        const size_t count = attributes.size();
        answers.resize(count);
        AttributeAnswer* answer = answers.data();
        for (size_t i = 0; i < count; ++i, ++answer) {
            answer->error = read(i, answer->value);
            // The answers may come from an earlier element, so a failed one must give up the value
            // it still holds.
            if (answer->error != AXError::success) holdNone(answer->value);
        }
        return AXError::success;
    };
    if (element.kind == AXElement::Kind::systemWide) {
        return answerEach([&](size_t i, AXValue& value) { return readSystemWideAttribute(attributes[i], value); });
    }
    if (AXError reached = reach(element.pid); reached != AXError::success) return reached;
    if (element.kind == AXElement::Kind::application) {
        SimApplication& app = *s_.application(element.pid);
        return answerEach([&](size_t i, AXValue& value) { return readApplicationAttribute(app, attributes[i], value); });
    }
    SimElement* e = live(element);
    if (!e) return AXError::invalidUIElement;
    // An element whose scene lists the names it advertises answers nothing else in a batch, as the platform's
    // batched read reports attributes an element does not support. The names are resolved to slots once for
    // every batch that asks the same list, so each element's stored attributes are found by index; a short
    // list (a row's frame) looks them up by name rather than build the element's index for two names.
    const std::vector<std::string>* advertised = e->attributeNames ? &*e->attributeNames : nullptr;
    const std::vector<AttributeSlots::Resolved>& resolved =
        list ? s_.attributeSlots.resolve(*list, classifyName) : s_.attributeSlots.resolve(attributes, classifyName);
    auto answerFrom = [&](auto&& storedAt) {
        return answerEach([&](size_t i, AXValue& value) {
            const std::string& name = attributes[i];
            // This filter belongs to the batched read. copyAttributeValue() does not apply it, so
            // a stored name that is not advertised can still be read singly.
            if (advertised && std::find(advertised->begin(), advertised->end(), name) == advertised->end())
                return AXError::attributeUnsupported;
            return readElementAttribute(*e, storedAt(i), resolved[i].kind, value);
        });
    };
    if (attributes.size() <= 4) return answerFrom([&](size_t i) { return e->attribute(attributes[i]); });
    // The resolved slots are positions in this array, so both have to come from the same
    // attributeSlots.
    const StoredValue* const* bySlot = e->attributesBySlot(s_.attributeSlots).data();
    return answerFrom([&](size_t i) { return bySlot[resolved[i].slot]; });
}

AXError AccessibilityTree::copyAttributeNames(const AXElement& element, std::vector<std::string>& names) {
    if (element.kind == AXElement::Kind::systemWide) {
        names = {"AXRole", "AXFocusedApplication", "AXFocusedUIElement"};
        return AXError::success;
    }
    if (AXError reached = reach(element.pid); reached != AXError::success) return reached;
    if (element.kind == AXElement::Kind::application) {
        SimApplication& app = *s_.application(element.pid);
        names = {"AXRole", "AXRoleDescription", "AXTitle", "AXWindows", "AXChildren", "AXFocusedWindow",
                 "AXMainWindow", "AXFocusedUIElement", "AXFrontmost", "AXHidden"};
        // Stored attributes extend the fixed list, and a name already in it is not repeated.
        for (auto& [name, _] : app.attributes)
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        return AXError::success;
    }
    SimElement* e = live(element);
    if (!e) return AXError::invalidUIElement;
    // Only the listing fails: the attributes themselves can still be read by name.
    if (e->attributeNamesUnreadable) return AXError::failure;
    // A list given by the scene replaces the worked-out one, even where the two disagree with what
    // the element stores.
    names = e->attributeNames ? *e->attributeNames : computedNames(*e);
    return AXError::success;
}

AXError AccessibilityTree::copyActionNames(const AXElement& element, std::vector<std::string>& names) {
    if (element.kind == AXElement::Kind::systemWide) {
        // The vector may be reused, so names from an earlier call are cleared.
        names.clear();
        return AXError::success;
    }
    if (AXError reached = reach(element.pid); reached != AXError::success) return reached;
    if (element.kind == AXElement::Kind::application) {
        names.clear();
        return AXError::success;
    }
    SimElement* e = live(element);
    if (!e) return AXError::invalidUIElement;
    return elementActions(*e, names);
}

AXError AccessibilityTree::isAttributeSettable(const AXElement& element, const std::string& attribute, bool& settable) {
    if (element.kind == AXElement::Kind::systemWide) {
        settable = false;
        return AXError::success;
    }
    if (AXError reached = reach(element.pid); reached != AXError::success) return reached;
    if (element.kind == AXElement::Kind::application) {
        // These are the names that setAttributeValue() handles for an application. AXFrontmost is
        // reported as settable although only the value true is accepted there.
        settable = attribute == "AXManualAccessibility" || attribute == "AXEnhancedUserInterface" || attribute == "AXFrontmost";
        return AXError::success;
    }
    SimElement* e = live(element);
    if (!e) return AXError::invalidUIElement;
    return elementSettable(*e, attribute, settable);
}

// Answers two questions in one call. For an element this takes a single reach(), so an application
// that does not answer costs one timeout and not two.
AXError AccessibilityTree::copyActionNamesAndSettable(const AXElement& element, const std::string& attribute,
                                                      ActionsAndSettable& answer) {
    if (element.kind != AXElement::Kind::element) {
        // Gathered in a local first, so the caller's answer stays unchanged if the first question
        // cannot be put at all.
        ActionsAndSettable read;
        read.actionsError = copyActionNames(element, read.actions);
        // These two errors concern the target and not the list of actions, so they end the call
        // before the second question, which could cost another timeout.
        if (read.actionsError == AXError::cannotComplete || read.actionsError == AXError::invalidUIElement) {
            return read.actionsError;
        }
        read.settableError = isAttributeSettable(element, attribute, read.settable);
        answer = std::move(read);
        return AXError::success;
    }
    if (AXError reached = reach(element.pid); reached != AXError::success) return reached;
    SimElement* e = live(element);
    if (!e) return AXError::invalidUIElement;
    // Each part keeps its own error: unreadable actions do not hide whether the attribute is
    // settable, and the call itself still succeeds.
    answer.actionsError = elementActions(*e, answer.actions);
    answer.settableError = elementSettable(*e, attribute, answer.settable);
    return AXError::success;
}

AXError AccessibilityTree::elementActions(const SimElement& e, std::vector<std::string>& names) const {
    // On failure the caller's names are left as they were.
    if (e.actionsUnreadable) return AXError::failure;
    names = e.actions;
    return AXError::success;
}

AXError AccessibilityTree::elementSettable(SimElement& e, const std::string& attribute, bool& settable) {
    // Only whether the attribute can be read matters here, so a stored value is not copied out.
    const AttributeSlots::Resolved resolved = s_.attributeSlots.resolve(attribute, classifyName);
    const StoredValue* storedValue = e.attributesBySlot(s_.attributeSlots)[resolved.slot];
    const auto kind = static_cast<Computed>(resolved.kind);
    AXValue ignored;
    // A stored value still spends its delay here, as a real read would. Anything else goes through
    // the normal read, whose value is thrown away.
    const AXError readable = storedValue && storedAnswers(e, kind)
                                 ? storedError(*storedValue)
                                 : readElementAttribute(e, storedValue, static_cast<uint8_t>(kind), ignored);
    const bool writable = isSettable(e, attribute);
    // Unsupported needs both: the attribute cannot be read and cannot be written. An attribute
    // that answers with another error, such as noValue, is still reported with its settable flag.
    if (readable == AXError::attributeUnsupported && !writable) return AXError::attributeUnsupported;
    settable = writable;
    return AXError::success;
}

// The order of the checks decides which error a caller sees: the application must answer, the
// handle must be live, the attribute settable and the value of a fitting type. After those come
// failures set up in the scene, and last the rules for AXValue. The scene changes only after all
// of them.
AXError AccessibilityTree::setAttributeValue(const AXElement& element, const std::string& attribute, const AXValue& value) {
    if (element.kind == AXElement::Kind::systemWide) return AXError::illegalArgument;
    if (AXError reached = reach(element.pid); reached != AXError::success) return reached;
    if (element.kind == AXElement::Kind::application) {
        SimApplication& app = *s_.application(element.pid);
        if (attribute == "AXManualAccessibility" || attribute == "AXEnhancedUserInterface") {
            // These two switches are merely stored; readApplicationAttribute() returns them
            // because it looks at stored attributes first.
            app.attributes[attribute].value = value;
            return AXError::success;
        }
        if (attribute == "AXFrontmost" && value == AXValue(true)) {
            // The loop clears the flag on the other applications as it sets this one, so a single
            // process is active before its windows are raised.
            for (auto& other : s_.applications) other.active = other.pid == app.pid;
            WindowList::bringApplicationToFront(s_, app.pid);
            return AXError::success;
        }
        return AXError::attributeUnsupported;
    }
    SimElement* e = live(element);
    if (!e) return AXError::invalidUIElement;
    if (!isSettable(*e, attribute)) return AXError::attributeUnsupported;
    if (attribute == "AXSelectedTextRange" && !value.is<AXRange>()) return AXError::illegalArgument;
    if ((attribute == "AXPosition" && !value.is<CGPoint>()) || (attribute == "AXSize" && !value.is<CGSize>()))
        return AXError::illegalArgument;
    // A failure set up for this attribute takes its delay and returns its error, and the element
    // keeps its old value.
    if (auto failure = e->writeFailures.find(attribute); failure != e->writeFailures.end()) {
        clock_.advance(failure->second.delay);
        return failure->second.error;
    }
    // The write is reported as successful although the text stays the same, so a caller notices
    // only by reading the value back.
    if (attribute == "AXValue" && TextFields::ignoresAccessibilityText(*e)) return AXError::success;
    // The value written at the end is this copy, after accept() has been given it, and not the
    // caller's argument.
    AXValue kept = value;
    if (attribute == "AXValue") {
        // A refusal ends the call here, before the element or its caret is touched.
        if (AXError refused = ValueWrites::accept(*e, kept); refused != AXError::success) return refused;
    }
    writeAttribute(*e, attribute, kept);
    return AXError::success;
}

// Makes the window its application's focused one and raises it. Does nothing when the window or
// its application is unknown.
void AccessibilityTree::focusWindow(uint64_t window) {
    SimElement* w = s_.element(window);
    if (!w) return;
    SimApplication* app = s_.application(w->pid);
    if (!app) return;
    app->focusedWindow = window;
    // Focus cannot stay on an element of another window, so it is dropped; an element already
    // focused inside this window keeps it.
    if (app->focusedElement && containingWindow(app->focusedElement) != window) app->focusedElement = 0;
    WindowList::bringToFront(s_, window);
}

void AccessibilityTree::focusElement(uint64_t id) {
    SimElement* e = s_.element(id);
    if (!e) return;
    SimApplication* app = s_.application(e->pid);
    if (!app) return;
    if (uint64_t window = containingWindow(id); window && app->focusedWindow != window) focusWindow(window);
    app->focusedElement = id;
    if (e->role() && isTextRole(*e->role()) && !e->attribute("AXSelectedTextRange")) {
        auto* v = e->attribute("AXValue");
        int64_t end = v && v->value.is<std::string>() ? TextEditing::utf16Length(*v->value.get<std::string>(), e->textCursor) : 0;
        e->attributes["AXSelectedTextRange"].value = AXRange{end, 0};
    }
}

void AccessibilityTree::moveBy(uint64_t id, double dx, double dy) {
    s_.geometryChanged();
    for (uint64_t member : subtree(id)) {
        SimElement& e = *s_.element(member);
        if (e.frame) {
            e.frame->origin.x += dx;
            e.frame->origin.y += dy;
        }
    }
}

void AccessibilityTree::writeAttribute(SimElement& e, const std::string& attribute, const AXValue& value) {
    const uint64_t id = e.id;
    if (attribute == "AXFocused") {
        if (value == AXValue(true)) {
            if (e.isWindow) focusWindow(id);
            else focusElement(id);
        } else if (auto* app = s_.application(e.pid); app && app->focusedElement == id) {
            app->focusedElement = 0;
        }
        return;
    }
    if (e.isWindow && attribute == "AXMain") {
        if (value == AXValue(true)) focusWindow(id);
        return;
    }
    if (attribute == "AXPosition" && e.frame && value.is<CGPoint>()) {
        moveBy(id, value.get<CGPoint>()->x - e.frame->minX(), value.get<CGPoint>()->y - e.frame->minY());
        return;
    }
    if (attribute == "AXSize" && e.frame && value.is<CGSize>()) {
        e.frame->size = *value.get<CGSize>();
        s_.geometryChanged();
        return;
    }
    if (attribute == "AXSelectedRows" && e.rows && value.is<AXValue::Array>()) {
        std::unordered_set<uint64_t> chosen;
        for (auto& item : *value.get<AXValue::Array>())
            if (auto* h = item.get<AXElement>()) chosen.insert(h->id);
        for (uint64_t row : *e.rows) s_.element(row)->attributes["AXSelected"].value = chosen.count(row) > 0;
        return;
    }
    // An application that refuses input keeps its selection as well as its text.
    if ((attribute == "AXValue" || attribute == "AXSelectedTextRange") && e.keepsValue) return;
    if (attribute == "AXSelectedTextRange" && value.is<AXRange>()) {
        auto* v = e.attribute("AXValue");
        const int64_t length = v && v->value.is<std::string>() ? TextEditing::utf16Length(*v->value.get<std::string>(), e.textCursor) : 0;
        AXRange range = *value.get<AXRange>();
        range.location = std::clamp<int64_t>(range.location, 0, length);
        range.length = std::clamp<int64_t>(range.length, 0, length - range.location);
        e.attributes[attribute].value = range;
        return;
    }
    if (attribute == "AXValue") e.textCursor.reset();
    if (attribute == "AXRole") s_.geometryChanged();  // a menu is not clipped by its owner
    if (attribute == "AXValue" && value.is<std::string>()) {
        e.attributes[attribute] = StoredValue{TextFields::rewritten(e, *value.get<std::string>())};
    } else {
        e.attributes[attribute] = StoredValue{value};
    }
    if (attribute == "AXValue" && value.is<std::string>() && e.attribute("AXSelectedTextRange")) {
        // The application keeps its caret inside the new text.
        writeAttribute(e, "AXSelectedTextRange", e.attribute("AXSelectedTextRange")->value);
    }
}

// Lists an element and its descendants, parents before children and children in their own order. A
// root with children A and B, where A holds C, gives root, A, C, B.
std::vector<uint64_t> AccessibilityTree::subtree(uint64_t root) const {
    std::vector<uint64_t> order;
    std::unordered_set<uint64_t> seen;
    std::vector<uint64_t> stack{root};
    while (!stack.empty()) {
        uint64_t id = stack.back();
        stack.pop_back();
        const SimElement* e = s_.element(id);
        // Skipping ids already seen keeps the walk finite if children form a loop, and keeps an
        // element listed under two parents from appearing twice.
        if (!e || !seen.insert(id).second) continue;
        // A detached descendant is left out together with all below it, but the root is listed
        // even when detached.
        if (id != root && !e->attached) continue;
        order.push_back(id);
        // The stack returns the last id first, so children are pushed in reverse to come out in
        // order.
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) stack.push_back(*it);
    }
    return order;
}

uint64_t AccessibilityTree::elementInWindow(uint64_t window, CGPoint point) const {
    WindowHitIndex& index = s_.hitIndexes[window];
    if (index.structureVersion != s_.structureVersion || index.geometryVersion != s_.geometryVersion) {
        index.entries.clear();
        // Pre-order is paint order: the last element whose frame holds the point, inside every framed
        // ancestor, is the deepest and topmost one.
        struct Visit {
            uint64_t id;
            CGRect clip;
        };
        std::vector<Visit> stack{{window, unbounded}};
        std::unordered_set<uint64_t> seen;
        while (!stack.empty()) {
            Visit visit = stack.back();
            stack.pop_back();
            const SimElement* e = s_.element(visit.id);
            if (!e || !e->attached || !seen.insert(visit.id).second) continue;
            CGRect clip = e->hasRole("AXMenu") ? unbounded : visit.clip;
            if (e->frame) {
                // An element clipped away entirely can never be hit, though its descendants outside its frame
                // cannot be either: they are clipped by it.
                if (e->frame->intersects(clip)) index.entries.push_back({visit.id, *e->frame, clip});
                clip = intersection(clip, *e->frame);
            }
            for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) stack.push_back({*it, clip});
        }
        index.structureVersion = s_.structureVersion;
        index.geometryVersion = s_.geometryVersion;
    }
    return index.hit(point);
}

// Goes through the window list from the front and stops at the first window on screen that holds
// the point. The result is 0 both when there is none and when that window has no element.
uint64_t AccessibilityTree::windowAt(CGPoint point) const {
    for (auto& window : s_.windowList) {
        if (!WindowList::isOnScreen(s_, window)) continue;
        auto bounds = WindowList::bounds(s_, window);
        if (!bounds || !bounds->contains(point)) continue;
        return window.element;  // a window without accessibility (another process's panel) hides what is behind
    }
    return 0;
}

// A system-wide query sees what is in front on the screen. A query to one application looks at its
// own windows only, so it can find an element that another application's window covers.
AXError AccessibilityTree::copyElementAtPosition(const AXElement& application, CGPoint point, AXElement& element) {
    uint64_t window = 0;
    if (application.kind == AXElement::Kind::systemWide) {
        window = windowAt(point);
        if (!window) return AXError::noValue;
    } else if (application.kind == AXElement::Kind::application) {
        for (uint64_t w : windowsFrontToBack(application.pid)) {
            const SimElement& e = *s_.element(w);
            auto* minimized = e.attribute("AXMinimized");
            // A minimized window keeps its frame, so it would otherwise be found at a place where
            // nothing is shown.
            if (minimized && minimized->value == AXValue(true)) continue;
            if (e.frame && e.frame->contains(point)) {
                window = w;
                break;
            }
        }
        // Comes before the test for a missing window, so an application that does not answer uses
        // up its timeout even when the point misses its windows.
        if (AXError reached = reach(application.pid); reached != AXError::success) return reached;
        if (!window) return AXError::noValue;
    } else {
        return AXError::illegalArgument;
    }
    // For a system-wide query the owner is known only now, so this is its first check. For an
    // application it repeats one that has just succeeded, which takes no time.
    if (AXError reached = reach(s_.element(window)->pid); reached != AXError::success) return reached;
    uint64_t hit = elementInWindow(window, point);
    // Where no framed element holds the point, the answer is the window itself.
    element = handle(hit ? hit : window);
    return AXError::success;
}

AXError AccessibilityTree::getWindow(const AXElement& element, uint32_t& windowNumber) {
    if (element.kind != AXElement::Kind::element) return AXError::illegalArgument;
    if (AXError reached = reach(element.pid); reached != AXError::success) return reached;
    SimElement* e = live(element);
    if (!e) return AXError::invalidUIElement;
    // A live element has a window above it or is one, so this lookup finds it. The number belongs
    // to that window, whichever element was asked.
    SimElement& window = *s_.element(containingWindow(e->id));
    // A result set up in the scene replaces the normal answer and can bring its own delay or
    // error.
    if (window.getWindowResult) {
        AXValue value;
        if (AXError error = stored(*window.getWindowResult, value); error != AXError::success) return error;
        windowNumber = static_cast<uint32_t>(*value.get<int64_t>());
        return AXError::success;
    }
    // This route and the AXWindowNumber attribute are opened by separate flags, so a window may
    // give its number through one and not the other.
    if (!window.numberThroughGetWindow) return AXError::attributeUnsupported;
    if (!window.windowNumber) return AXError::noValue;
    windowNumber = *window.windowNumber;
    return AXError::success;
}

}  // namespace corvane::simulated
