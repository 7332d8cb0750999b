#include <algorithm>
#include <set>
#include <string>

#include "ComputerUseMacOS/platform/simulated/RecordedWindowImage.hpp"
#include "ComputerUseMacOS/platform/simulated/SceneDocumentLoader.hpp"

namespace corvane::simulated {
namespace {

/// Actions an element of a role offers when the scene does not list them.
std::vector<std::string> defaultActions(const std::string& role) {
    // Roles are compared exactly. A role not named in this function gets an empty list, so its
    // elements offer no actions unless the scene lists some.
    if (role == "AXButton" || role == "AXCheckBox" || role == "AXRadioButton" || role == "AXMenuItem" ||
        role == "AXLink" || role == "AXDisclosureTriangle")
        return {"AXPress"};
    if (role == "AXPopUpButton" || role == "AXMenuButton") return {"AXPress", "AXShowMenu"};
    if (role == "AXSlider" || role == "AXIncrementor") return {"AXIncrement", "AXDecrement"};
    if (role == "AXWindow") return {"AXRaise"};
    return {};
}

struct ErrorName {
    const char* name;
    AXError code;
};
// The names a scene may use for errors. Success is left out, so a scene cannot give it by name
// where an error is expected.
constexpr ErrorName errorNames[] = {
    {"failure", AXError::failure},
    {"illegalArgument", AXError::illegalArgument},
    {"invalidUIElement", AXError::invalidUIElement},
    {"cannotComplete", AXError::cannotComplete},
    {"attributeUnsupported", AXError::attributeUnsupported},
    {"actionUnsupported", AXError::actionUnsupported},
    {"notImplemented", AXError::notImplemented},
    {"apiDisabled", AXError::apiDisabled},
    {"noValue", AXError::noValue},
};

}  // namespace

// Values.

StoredValue SceneDocumentLoader::storedValue(const ojson& j, Path path) {
    // Three outcomes: null becomes the noValue error, an object with "error" becomes that error
    // with an optional delay, and the rest is an ordinary value. The error form has to be tested
    // first because value() refuses such an object.
    StoredValue stored;
    if (j.is_null()) {
        stored.error = AXError::noValue;
        return stored;
    }
    if (j.is_object() && j.contains("error")) {
        checkKeys(j, path, {"error", "delay"});
        stored.error = errorCode(j["error"], at(path, "error"));
        // The delay is capped at an hour: 7200 is stored as 3600.
        if (auto* d = find(j, "delay")) stored.delay = std::min(positive(*d, at(path, "delay")), 3600.0);
        return stored;
    }
    stored.value = value(j, path, 0);
    return stored;
}

AXError SceneDocumentLoader::errorCode(const ojson& j, Path path) {
    if (j.is_number_integer()) {
        // Any nonzero 32-bit code is accepted and cast as it is, even if errorNames has no entry
        // for it. Zero is refused because it would read as success.
        auto code = integer(j, path, INT32_MIN, INT32_MAX);
        if (code == 0) fail(path, "an error code is not 0");
        return static_cast<AXError>(code);
    }
    auto name = string(j, path);
    for (auto& e : errorNames)
        if (name == e.name) return e.code;
    fail(path, "unknown error \"" + name + "\"");
}

// Converts JSON to an AXValue, recursing for arrays with depth one higher for each level. Integers
// are tested before floats, so 1 is kept as an integer and 1.0 as a floating-point number. Null
// and the {"error"} form are not handled here; storedValue takes them before calling this.
AXValue SceneDocumentLoader::value(const ojson& j, Path path, int depth) {
    if (depth > maxValueNesting) fail(path, "value nested too deeply");
    if (j.is_string()) return j.get<std::string>();
    if (j.is_boolean()) return j.get<bool>();
    if (j.is_number_integer()) return integer(j, path, INT64_MIN, INT64_MAX);
    if (j.is_number_float()) return number(j, path);
    if (j.is_array()) {
        AXValue::Array items;
        items.reserve(j.size());
        // An {"element"} item becomes a placeholder here, filled in place once every element exists.
        for (size_t i = 0; i < j.size(); ++i) items.push_back(value(j[i], at(path, i), depth + 1));
        return AXValue(std::move(items));
    }
    // Tagged values have exactly one key: {"point": [3, 4]} becomes a CGPoint with x 3 and y 4,
    // while the same object with a second key falls through to the failure below.
    if (j.is_object() && j.size() == 1) {
        const std::string& key = j.begin().key();
        const ojson& v = j.begin().value();
        const Path vpath = at(path, key);
        if (key == "url") return AXURL{string(v, vpath)};
        if (key == "point") {
            auto n = numbers(v, vpath, 2, "[x, y]");
            return CGPoint{n[0], n[1]};
        }
        if (key == "size") {
            auto n = numbers(v, vpath, 2, "[width, height]");
            return CGSize{n[0], n[1]};
        }
        if (key == "range") {
            // The two parts are read as integers over the full 64-bit range, so negative locations
            // and lengths can be given here, unlike in "selectedTextRange".
            if (!v.is_array() || v.size() != 2) fail(vpath, "expected [location, length]");
            return AXRange{integer(v[0], at(vpath, 0), INT64_MIN, INT64_MAX),
                           integer(v[1], at(vpath, 1), INT64_MIN, INT64_MAX)};
        }
        if (key == "other") return AXOtherValue{string(v, vpath)};
        if (key == "element") {
            // Called for its type check alone. The id itself is picked up from the same JSON by
            // referencesInValue, or refused by the effect reader when it is nested in an effect's
            // value.
            string(v, vpath);
            return AXElement{};
        }
    }
    fail(path, "expected a value: a string, number, boolean, array, {\"url\"}, {\"point\"}, {\"size\"}, "
               "{\"range\"}, {\"element\"}, {\"other\"} or {\"error\"}");
}

/// Element references inside a stored value are filled once all elements exist.
void SceneDocumentLoader::referencesInValue(const ojson& j, Path path, std::function<AXValue*()> slot) {
    // `slot` is called when the reference is resolved, not now. A plain pointer could go stale as
    // more elements and attributes are stored, whereas the function finds the place anew.
    if (j.is_object() && j.size() == 1 && j.contains("element")) {
        reference(j["element"], at(path, "element"), [this, slot](uint64_t id) {
            *slot() = AXElement::element(s_.element(id)->pid, id);
        });
        return;
    }
    if (!j.is_array()) return;
    for (size_t i = 0; i < j.size(); ++i) {
        // Each level wraps the slot of the level above, so for [1, [{"element": "a"}]] the chain
        // takes the stored value, then item 1, then item 0. It relies on value() having made an
        // array with one item for each JSON item, so a position in the JSON is the same position
        // in the value.
        referencesInValue(j[i], at(path, i), [slot, i]() -> AXValue* {
            return &(*std::get_if<AXValue::Array>(&slot()->storage))[i];
        });
    }
}

void SceneDocumentLoader::storeAttribute(uint64_t id, const std::string& name, const ojson& j, Path path) {
    // The value is stored before its references are queued, because the slots lead into what was
    // stored here.
    s_.element(id)->attributes[name] = storedValue(j, path);
    referencesInValue(j, path, [this, id, name]() { return &s_.element(id)->attributes[name].value; });
}

// Elements.

uint64_t SceneDocumentLoader::loadElementTree(const ojson& rootJson, Path rootPath, int32_t pid, uint64_t parent,
                                              Pending::Kind kind) {
    // Uses its own stack instead of recursion, so a deep tree of children does not use up the call
    // stack. Returns the id of the root, which is the first element created because it is alone on
    // the stack at the start.
    std::vector<Pending> stack;
    // npos as the child index marks an element that fills no slot in a parent's children. The
    // caller links a root itself, as a window of an application or through an "add" effect.
    stack.push_back({&rootJson, rootPath, pid, parent, std::string::npos, kind});
    uint64_t rootId = 0;
    while (!stack.empty()) {
        // Moved out and popped before loading, because loadElement pushes onto this same vector
        // and a reference to its last item would not survive that.
        Pending work = std::move(stack.back());
        stack.pop_back();
        uint64_t id = loadElement(work, stack);
        // Zero stands for "no element yet", which works as long as newElement does not hand out 0.
        if (!rootId) rootId = id;
    }
    return rootId;
}

/// Loads one element; its menu items and its children that are not references wait on `stack`.
uint64_t SceneDocumentLoader::loadElement(const Pending& work, std::vector<Pending>& stack) {
    const ojson& j = *work.json;
    const Path path = work.path;
    expectObject(j, path);
    checkKeys(j, path, {"id", "role", "subrole", "roleDescription", "title", "description", "value",
                        "placeholder", "url", "enabled", "selected", "expanded", "focused", "minimized", "modal",
                        "frame", "children", "rows", "actions", "settable", "attributes", "attributeNames",
                        "windowNumber", "windowNumberVia", "getWindow", "chromeNodeId", "menu", "on", "drag",
                        "disabledFor", "keepsValue", "open", "selectedTextRange", "actionFails", "writeFails",
                        "acceptsDrops", "takesText", "rewrite", "autocomplete", "image"});
    const uint64_t id = createElement(work);
    loadIdentity(id, j, path);
    loadShorthands(id, j, path, work.kind);
    loadAttributesAndActions(id, j, path);
    loadWindowKeys(id, j, path, work.kind);
    loadBehaviour(id, j, path);
    loadMenu(id, j, path, work.pid, stack);
    loadChildren(id, j, path, work, stack);
    loadRows(id, j, path);
    return id;
}

uint64_t SceneDocumentLoader::createElement(const Pending& work) {
    const uint64_t id = s_.newElement(work.pid).id;
    {
        SimElement& e = *s_.element(id);
        e.parent = work.parent;
        e.isWindow = work.kind == Pending::Kind::window;
        // Only the root of an added tree starts unattached. Its descendants are loaded as children
        // and marked attached, so they follow the root once it is put in place.
        e.attached = work.kind != Pending::Kind::detached;
    }
    s_.structureChanged();
    // The parent's children list was sized in advance by loadMenu or loadChildren, so the id goes
    // into its document position whatever the order of creation.
    if (work.childIndex != std::string::npos) s_.element(work.parent)->children[work.childIndex] = id;
    return id;
}

void SceneDocumentLoader::loadIdentity(uint64_t id, const ojson& j, Path path) {
    // Ids share one table for the whole state, including elements built for "add" effects, so a
    // clash with one of those fails as well. An element without an id is allowed, but references
    // cannot name it.
    if (auto* f = find(j, "id")) {
        auto sceneId = string(*f, at(path, "id"));
        if (sceneId.empty()) fail(at(path, "id"), "an element id is not empty");
        if (!s_.elementsBySceneId.emplace(sceneId, id).second)
            fail(at(path, "id"), "duplicate element id \"" + sceneId + "\"");
        s_.element(id)->sceneId = sceneId;
    }
}

/// Runs before "attributes", which overrides what a shorthand or a default role sets here.
void SceneDocumentLoader::loadShorthands(uint64_t id, const ojson& j, Path path, Pending::Kind kind) {
    static const std::pair<const char*, const char*> shorthands[] = {
        {"role", "AXRole"}, {"subrole", "AXSubrole"}, {"roleDescription", "AXRoleDescription"},
        {"title", "AXTitle"}, {"description", "AXDescription"}, {"placeholder", "AXPlaceholderValue"},
    };
    for (auto& [key, attribute] : shorthands)
        if (auto* f = find(j, key)) s_.element(id)->attributes[attribute].value = string(*f, at(path, key));
    if (auto* f = find(j, "value")) storeAttribute(id, "AXValue", *f, at(path, "value"));
    if (auto* f = find(j, "url")) s_.element(id)->attributes["AXURL"].value = AXURL{string(*f, at(path, "url"))};
    static const std::pair<const char*, const char*> flags[] = {
        {"enabled", "AXEnabled"}, {"selected", "AXSelected"}, {"expanded", "AXExpanded"},
        {"minimized", "AXMinimized"}, {"modal", "AXModal"},
    };
    for (auto& [key, attribute] : flags)
        if (auto* f = find(j, key)) s_.element(id)->attributes[attribute].value = boolean(*f, at(path, key));
    if (kind == Pending::Kind::window) {
        auto& attributes = s_.element(id)->attributes;
        // Defaults are filled in after the shorthands and only where nothing was set, so a window
        // given the role "AXSheet" keeps it. "attributes" can still replace them later.
        if (!attributes.count("AXRole")) attributes["AXRole"].value = "AXWindow";
        if (!attributes.count("AXMinimized")) attributes["AXMinimized"].value = false;
    } else if (kind == Pending::Kind::menu) {
        if (!s_.element(id)->attributes.count("AXRole")) s_.element(id)->attributes["AXRole"].value = "AXMenuItem";
    }
    // Focus belongs to the application, so the id is merely collected here; finishApplications
    // sets it once all applications are loaded.
    if (auto* f = find(j, "focused"); f && boolean(*f, at(path, "focused"))) focusedInScene_.push_back(id);
    if (auto* f = find(j, "frame")) s_.element(id)->frame = rect(*f, at(path, "frame"));
    if (auto* f = find(j, "selectedTextRange")) {
        auto p = at(path, "selectedTextRange");
        if (!f->is_array() || f->size() != 2) fail(p, "expected [location, length]");
        s_.element(id)->attributes["AXSelectedTextRange"].value =
            AXRange{integer((*f)[0], at(p, 0), 0, INT32_MAX), integer((*f)[1], at(p, 1), 0, INT32_MAX)};
    }
}

/// The default actions follow the role, which the shorthands or "attributes" give.
void SceneDocumentLoader::loadAttributesAndActions(uint64_t id, const ojson& j, Path path) {
    if (auto* f = find(j, "attributes")) {
        const Path apath = at(path, "attributes");
        expectObject(*f, apath);
        for (auto it = f->begin(); it != f->end(); ++it) storeAttribute(id, it.key(), it.value(), at(apath, it.key()));
    }
    // Read after "attributes", so this key wins if both give ChromeAXNodeId.
    if (auto* f = find(j, "chromeNodeId"))
        s_.element(id)->attributes["ChromeAXNodeId"].value = integer(*f, at(path, "chromeNodeId"), 0, INT64_MAX);

    // The string "unreadable" sets a flag, and a list is taken as it is. An empty list therefore
    // gives a button no actions, while leaving the key out gives it AXPress.
    if (auto* f = find(j, "actions")) {
        if (f->is_string() && *f == "unreadable") s_.element(id)->actionsUnreadable = true;
        else s_.element(id)->actions = strings(*f, at(path, "actions"));
    } else if (auto* r = s_.element(id)->role()) {
        s_.element(id)->actions = defaultActions(*r);
    }
    if (auto* f = find(j, "settable")) {
        auto names = strings(*f, at(path, "settable"));
        s_.element(id)->settable = std::set<std::string>(names.begin(), names.end());
    }
    if (auto* f = find(j, "attributeNames")) {
        if (f->is_string() && *f == "unreadable") s_.element(id)->attributeNamesUnreadable = true;
        else s_.element(id)->attributeNames = strings(*f, at(path, "attributeNames"));
    }
}

void SceneDocumentLoader::loadWindowKeys(uint64_t id, const ojson& j, Path path, Pending::Kind kind) {
    for (const char* key : {"windowNumber", "windowNumberVia", "getWindow", "open", "image"}) {
        if (find(j, key) && kind != Pending::Kind::window)
            fail(at(path, key), "only a window of an application has \"" + std::string(key) + "\"");
    }
    if (auto* f = find(j, "windowNumber")) {
        auto number = static_cast<uint32_t>(integer(*f, at(path, "windowNumber"), 1, UINT32_MAX));
        if (!windowNumbers_.insert(number).second)
            fail(at(path, "windowNumber"), "duplicate window number " + std::to_string(number));
        s_.element(id)->windowNumber = number;
    }
    if (auto* f = find(j, "windowNumberVia")) {
        auto via = string(*f, at(path, "windowNumberVia"));
        auto& e = *s_.element(id);
        if (via == "both") e.numberThroughGetWindow = e.numberThroughAttribute = true;
        else if (via == "getWindow") e.numberThroughAttribute = false;
        else if (via == "attribute") e.numberThroughGetWindow = false;
        else if (via == "neither") e.numberThroughGetWindow = e.numberThroughAttribute = false;
        else fail(at(path, "windowNumberVia"), "expected \"both\", \"getWindow\", \"attribute\" or \"neither\"");
    }
    if (auto* f = find(j, "getWindow")) {
        StoredValue result;
        if (f->is_number_integer()) result.value = integer(*f, at(path, "getWindow"), 0, UINT32_MAX);
        else result = storedValue(*f, at(path, "getWindow"));
        if (result.error == AXError::success && !result.value.is<int64_t>())
            fail(at(path, "getWindow"), "expected a window number or {\"error\": ...}");
        s_.element(id)->getWindowResult = result;
    }
    if (auto* f = find(j, "open"); f && !boolean(*f, at(path, "open"))) {
        s_.element(id)->attached = false;
        s_.structureChanged();
    }
    if (auto* f = find(j, "image")) loadWindowImage(id, *f, at(path, "image"));
}

/// The picture is a file beside the scene, named without a folder, so a scene can only show pictures of its own.
void SceneDocumentLoader::loadWindowImage(uint64_t id, const ojson& j, Path path) {
    const std::string name = string(j, path);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        fail(path, "expected the name of a PNG file beside the scene, without a folder");
    }
    const size_t slash = source().rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : source().substr(0, slash);
    try {
        recordedPixels_.emplace_back(id, RecordedWindowImage::readPng(folder + "/" + name));
    } catch (const std::runtime_error& error) {
        fail(path, error.what());
    }
}

void SceneDocumentLoader::loadBehaviour(uint64_t id, const ojson& j, Path path) {
    if (auto* f = find(j, "disabledFor")) s_.element(id)->disabledFor = positive(*f, at(path, "disabledFor"));
    if (auto* f = find(j, "keepsValue")) s_.element(id)->keepsValue = boolean(*f, at(path, "keepsValue"));
    if (auto* f = find(j, "acceptsDrops")) s_.element(id)->acceptsDrops = boolean(*f, at(path, "acceptsDrops"));
    loadTextField(id, j, path);
    if (auto* f = find(j, "drag")) loadDrag(id, *f, at(path, "drag"));
    // Fills a map from action or attribute name to the failure to report. A failure is a bare name
    // or code, or an object with an optional delay.
    auto failures = [&](const char* key, std::map<std::string, StoredValue, std::less<>>& into) {
        const ojson* f = find(j, key);
        if (!f) return;
        const Path fpath = at(path, key);
        expectObject(*f, fpath);
        for (auto it = f->begin(); it != f->end(); ++it) {
            const Path ipath = at(fpath, it.key());
            StoredValue failure;
            if (it.value().is_object()) failure = storedValue(it.value(), ipath);
            else failure.error = errorCode(it.value(), ipath);
            // Catches objects that are valid values but not errors: {"point": [1, 2]} loads with
            // success and is refused.
            if (failure.error == AXError::success) fail(ipath, "expected an error name, code or {\"error\", \"delay\"}");
            into[it.key()] = std::move(failure);
        }
    };
    failures("actionFails", s_.element(id)->actionFailures);
    failures("writeFails", s_.element(id)->writeFailures);
    if (auto* f = find(j, "on")) {
        const Path opath = at(path, "on");
        expectObject(*f, opath);
        for (auto it = f->begin(); it != f->end(); ++it) {
            // The effects are read into a local first, because an "add" among them creates
            // elements. The element is looked up after that, so no pointer to it is held while the
            // state grows.
            auto effects = effectList(it.value(), at(opath, it.key()), 0);
            s_.element(id)->on[it.key()] = std::move(effects);
        }
    }
}

void SceneDocumentLoader::loadDrag(uint64_t id, const ojson& j, Path path) {
    // The short form sets just the flag. The object form, even an empty one, makes the element
    // draggable, and "moves" may name another element for the drag to move.
    if (j.is_boolean()) {
        s_.element(id)->draggable = j.get<bool>();
        return;
    }
    expectObject(j, path);
    checkKeys(j, path, {"moves"});
    s_.element(id)->draggable = true;
    if (auto* f = find(j, "moves"))
        reference(*f, at(path, "moves"), [this, id](uint64_t target) { s_.element(id)->dragMoves = target; });
}

void SceneDocumentLoader::loadMenu(uint64_t id, const ojson& j, Path path, int32_t pid, std::vector<Pending>& stack) {
    if (auto* f = find(j, "menu")) {
        const Path mpath = at(path, "menu");
        expectArray(*f, mpath);
        // The list is wrapped in an AXMenu element of its own, created unattached. It is reached
        // through the owner's `menu` field and is not among the owner's children, so code that
        // walks a tree has to follow both. An empty list still creates the menu.
        SimElement& menu = s_.newElement(pid);
        const uint64_t menuId = menu.id;
        menu.parent = id;
        menu.attached = false;
        s_.structureChanged();
        menu.attributes["AXRole"].value = "AXMenu";
        menu.children.assign(f->size(), 0);
        s_.element(id)->menu = menuId;
        // Pushed from last to first so that they are popped in document order: three items go on
        // as 2, 1, 0 and are created as 0, 1, 2.
        for (size_t i = f->size(); i-- > 0;)
            stack.push_back({&(*f)[i], at(mpath, i), pid, menuId, i, Pending::Kind::menu});
    }
}

/// A string child is a reference to an element given elsewhere; children of a menu item are menu items.
void SceneDocumentLoader::loadChildren(uint64_t id, const ojson& j, Path path, const Pending& work,
                                       std::vector<Pending>& stack) {
    if (auto* f = find(j, "children")) {
        const Path cpath = at(path, "children");
        expectArray(*f, cpath);
        // All slots start at 0 and are filled at different times. For ["a", {...}] slot 1 is
        // filled when the second child is created, and slot 0 when references are resolved.
        s_.element(id)->children.assign(f->size(), 0);
        for (size_t i = f->size(); i-- > 0;) {
            const ojson& child = (*f)[i];
            if (child.is_string()) {
                // Only this list gets the id; the `parent` of the element referred to is left as
                // it was.
                reference(child, at(cpath, i), [this, id, i](uint64_t target) { s_.element(id)->children[i] = target; });
            } else {
                auto kind = work.kind == Pending::Kind::menu ? Pending::Kind::menu : Pending::Kind::child;
                stack.push_back({&child, at(cpath, i), work.pid, id, i, kind});
            }
        }
    }
}

void SceneDocumentLoader::loadRows(uint64_t id, const ojson& j, Path path) {
    if (auto* f = find(j, "rows")) {
        const Path rpath = at(path, "rows");
        if (f->is_string() && *f == "children") {
            // Children given as references still have 0 in their slots at this point, so the copy
            // waits until resolveReferences has filled them.
            rowsFromChildren_.push_back(id);
        } else {
            expectArray(*f, rpath);
            s_.element(id)->rows = std::vector<uint64_t>(f->size(), 0);
            for (size_t i = 0; i < f->size(); ++i)
                reference((*f)[i], at(rpath, i), [this, id, i](uint64_t target) { (*s_.element(id)->rows)[i] = target; });
        }
    }
}

}  // namespace corvane::simulated
