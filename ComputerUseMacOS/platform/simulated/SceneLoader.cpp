#include "ComputerUseMacOS/platform/simulated/SceneLoader.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "ComputerUseMacOS/platform/simulated/SceneError.hpp"

namespace corvane::simulated {
namespace {

using ojson = nlohmann::ordered_json;

constexpr int maxValueNesting = 32;
constexpr int maxAddNesting = 16;

/// A JSON path, kept as a node in the loader's arena so that deep scenes do not copy long strings.
using Path = uint32_t;

const char* typeName(const ojson& j) {
    switch (j.type()) {
        case ojson::value_t::null: return "null";
        case ojson::value_t::boolean: return "a boolean";
        case ojson::value_t::string: return "a string";
        case ojson::value_t::array: return "an array";
        case ojson::value_t::object: return "an object";
        case ojson::value_t::number_float: return "a floating number";
        default: return "an integer";
    }
}

/// Actions an element of a role offers when the scene does not list them.
std::vector<std::string> defaultActions(const std::string& role) {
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

class Loader {
public:
    Loader(LoadedScene& scene, std::string source) : scene_(scene), s_(scene.state), source_(std::move(source)) {}

    void loadDocument(const ojson& root) {
        if (!root.is_object()) fail(0, "a scene is a JSON object");
        checkKeys(root, 0, {"screens", "permissions", "privateEntryPoints", "capture", "applications",
                             "windowList", "windowListFails", "pasteboard", "timeline", "messagingTimeout"});
        if (auto* p = find(root, "permissions")) loadPermissions(*p, at(0, "permissions"));
        if (auto* p = find(root, "privateEntryPoints")) loadEntryPoints(*p, at(0, "privateEntryPoints"));
        loadScreens(find(root, "screens"));
        if (auto* p = find(root, "capture")) loadCapture(*p, at(0, "capture"));
        if (auto* p = find(root, "messagingTimeout")) s_.messagingTimeout = positive(*p, at(0, "messagingTimeout"));
        if (auto* p = find(root, "applications")) loadApplications(*p, at(0, "applications"));
        if (auto* p = find(root, "windowListFails")) s_.windowListFails = boolean(*p, at(0, "windowListFails"));
        if (auto* p = find(root, "pasteboard")) loadPasteboard(*p, at(0, "pasteboard"));
        if (auto* p = find(root, "timeline")) loadTimeline(*p, at(0, "timeline"));
        resolveReferences();
        if (auto* p = find(root, "windowList")) loadWindowList(*p, at(0, "windowList"));
        else buildWindowList();
        finishApplications();
    }

    Effects loadEffectList(const ojson& list, Path path) {
        Effects effects = effectList(list, path, 0);
        resolveReferences();
        return effects;
    }

private:
    struct Reference {
        std::string id;
        Path path;
        std::function<void(uint64_t)> fill;
    };

    [[noreturn]] void fail(Path path, const std::string& problem) const {
        std::vector<const PathNode*> nodes;
        for (Path p = path; p != 0; p = paths_[p].parent) nodes.push_back(&paths_[p]);
        std::string text;
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
            text += '/';
            if ((*it)->isIndex) {
                text += std::to_string((*it)->index);
                continue;
            }
            for (char c : (*it)->key) {
                if (c == '~') text += "~0";
                else if (c == '/') text += "~1";
                else text += c;
            }
        }
        throw SceneError(source_, text, problem);
    }

    /// `key` must outlive the load: a literal or a key of the parsed document.
    Path at(Path parent, std::string_view key) {
        paths_.push_back({parent, key, 0, false});
        return static_cast<Path>(paths_.size() - 1);
    }
    Path at(Path parent, size_t index) {
        paths_.push_back({parent, {}, index, true});
        return static_cast<Path>(paths_.size() - 1);
    }

    static const ojson* find(const ojson& object, const char* key) {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    void checkKeys(const ojson& object, Path path, std::initializer_list<std::string_view> allowed) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end())
                fail(at(path, it.key()), "unknown key \"" + it.key() + "\"");
        }
    }

    void expectObject(const ojson& j, Path path) {
        if (!j.is_object()) fail(path, std::string("expected an object, found ") + typeName(j));
    }
    void expectArray(const ojson& j, Path path) {
        if (!j.is_array()) fail(path, std::string("expected an array, found ") + typeName(j));
    }
    bool boolean(const ojson& j, Path path) {
        if (!j.is_boolean()) fail(path, std::string("expected a boolean, found ") + typeName(j));
        return j.get<bool>();
    }
    std::string string(const ojson& j, Path path) {
        if (!j.is_string()) fail(path, std::string("expected a string, found ") + typeName(j));
        return j.get<std::string>();
    }
    std::optional<std::string> optionalString(const ojson& j, Path path) {
        if (j.is_null()) return std::nullopt;
        return string(j, path);
    }
    double number(const ojson& j, Path path) {
        if (!j.is_number()) fail(path, std::string("expected a number, found ") + typeName(j));
        double v = j.get<double>();
        if (!std::isfinite(v)) fail(path, "expected a finite number");
        return v;
    }
    double positive(const ojson& j, Path path) {
        double v = number(j, path);
        if (v < 0) fail(path, "expected a number of at least 0");
        return v;
    }
    int64_t integer(const ojson& j, Path path, int64_t min, int64_t max) {
        if (!j.is_number_integer()) fail(path, std::string("expected an integer, found ") + typeName(j));
        if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(max))
            fail(path, "integer out of range " + std::to_string(min) + "..." + std::to_string(max));
        int64_t v = j.get<int64_t>();
        if (v < min || v > max)
            fail(path, "integer out of range " + std::to_string(min) + "..." + std::to_string(max));
        return v;
    }
    std::vector<double> numbers(const ojson& j, Path path, size_t count, const char* what) {
        if (!j.is_array() || j.size() != count) fail(path, std::string("expected ") + what);
        std::vector<double> out;
        for (size_t i = 0; i < count; ++i) out.push_back(number(j[i], at(path, i)));
        return out;
    }
    CGRect rect(const ojson& j, Path path) {
        auto v = numbers(j, path, 4, "[x, y, width, height]");
        if (v[2] < 0 || v[3] < 0) fail(path, "a width or height below 0");
        return CGRect{{v[0], v[1]}, {v[2], v[3]}};
    }
    std::vector<std::string> strings(const ojson& j, Path path) {
        expectArray(j, path);
        std::vector<std::string> out;
        for (size_t i = 0; i < j.size(); ++i) out.push_back(string(j[i], at(path, i)));
        return out;
    }

    void reference(const ojson& j, Path path, std::function<void(uint64_t)> fill) {
        references_.push_back({string(j, path), path, std::move(fill)});
    }

    // Permissions and entry points.

    void loadPermission(const ojson& permissions, const char* key, PermissionScript& script) {
        auto* p = find(permissions, key);
        if (!p) return;
        const Path path = at(at(0, "permissions"), key);
        const char* expected = "expected \"granted\", \"denied\" or {\"grantedAfterProbes\": N}";
        if (p->is_string()) {
            if (*p == "granted") script.grantedFromProbe = 1;
            else if (*p == "denied") script.grantedFromProbe.reset();
            else fail(path, expected);
            return;
        }
        if (p->is_object() && p->size() == 1 && p->contains("grantedAfterProbes")) {
            auto n = integer((*p)["grantedAfterProbes"], at(path, "grantedAfterProbes"), 0, 1 << 30);
            script.grantedFromProbe = static_cast<int>(n) + 1;
            return;
        }
        fail(path, expected);
    }

    void loadPermissions(const ojson& p, Path path) {
        expectObject(p, path);
        checkKeys(p, path, {"accessibility", "screenRecording"});
        loadPermission(p, "accessibility", scene_.accessibility);
        loadPermission(p, "screenRecording", scene_.screenRecording);
    }

    void loadEntryPoints(const ojson& p, Path path) {
        expectObject(p, path);
        checkKeys(p, path, {"missing"});
        if (auto* missing = find(p, "missing"))
            for (auto& name : strings(*missing, at(path, "missing"))) scene_.missingSymbols.insert(name);
    }

    void loadScreens(const ojson* p) {
        if (!p) {
            s_.screens.push_back(Screen{{{0, 0}, {1440, 900}}, {{0, 25}, {1440, 875}}, 2.0, 1});
            return;
        }
        expectArray(*p, at(0, "screens"));
        for (size_t i = 0; i < p->size(); ++i) {
            const Path path = at(at(0, "screens"), i);
            const ojson& j = (*p)[i];
            expectObject(j, path);
            checkKeys(j, path, {"frame", "visibleFrame", "backingScaleFactor", "displayNumber"});
            Screen screen;
            if (auto* f = find(j, "frame")) screen.frame = rect(*f, at(path, "frame"));
            else fail(path, "missing \"frame\"");
            screen.visibleFrame = screen.frame;
            if (auto* f = find(j, "visibleFrame")) screen.visibleFrame = rect(*f, at(path, "visibleFrame"));
            if (auto* f = find(j, "backingScaleFactor")) {
                screen.backingScaleFactor = number(*f, at(path, "backingScaleFactor"));
                if (screen.backingScaleFactor <= 0 || screen.backingScaleFactor > 8)
                    fail(at(path, "backingScaleFactor"), "expected a scale above 0 and at most 8");
            }
            screen.displayNumber = static_cast<uint32_t>(i + 1);
            if (auto* f = find(j, "displayNumber"))
                screen.displayNumber = static_cast<uint32_t>(integer(*f, at(path, "displayNumber"), 0, UINT32_MAX));
            s_.screens.push_back(screen);
        }
    }

    CaptureEngine engine(const ojson& j, Path path, bool canHang) {
        auto name = string(j, path);
        if (name == "works") return CaptureEngine::works;
        if (name == "noImage") return CaptureEngine::noImage;
        if (canHang && name == "fails") return CaptureEngine::fails;
        if (canHang && name == "hangs") return CaptureEngine::hangs;
        fail(path, canHang ? "expected \"works\", \"noImage\", \"fails\" or \"hangs\"" : "expected \"works\" or \"noImage\"");
    }

    void loadCapture(const ojson& p, Path path) {
        expectObject(p, path);
        checkKeys(p, path, {"windowList", "screenCaptureKit", "hangSeconds"});
        if (auto* f = find(p, "windowList")) s_.windowListImage = engine(*f, at(path, "windowList"), false);
        if (auto* f = find(p, "screenCaptureKit")) s_.screenCaptureKit = engine(*f, at(path, "screenCaptureKit"), true);
        if (auto* f = find(p, "hangSeconds")) s_.captureHangSeconds = std::min(positive(*f, at(path, "hangSeconds")), 600.0);
    }

    // Values.

    StoredValue storedValue(const ojson& j, Path path) {
        StoredValue stored;
        if (j.is_null()) {
            stored.error = AXError::noValue;
            return stored;
        }
        if (j.is_object() && j.contains("error")) {
            checkKeys(j, path, {"error", "delay"});
            stored.error = errorCode(j["error"], at(path, "error"));
            if (auto* d = find(j, "delay")) stored.delay = std::min(positive(*d, at(path, "delay")), 3600.0);
            return stored;
        }
        stored.value = value(j, path, 0);
        return stored;
    }

    AXError errorCode(const ojson& j, Path path) {
        if (j.is_number_integer()) {
            auto code = integer(j, path, INT32_MIN, INT32_MAX);
            if (code == 0) fail(path, "an error code is not 0");
            return static_cast<AXError>(code);
        }
        auto name = string(j, path);
        for (auto& e : errorNames)
            if (name == e.name) return e.code;
        fail(path, "unknown error \"" + name + "\"");
    }

    AXValue value(const ojson& j, Path path, int depth) {
        if (depth > maxValueNesting) fail(path, "value nested too deeply");
        if (j.is_string()) return j.get<std::string>();
        if (j.is_boolean()) return j.get<bool>();
        if (j.is_number_integer()) return integer(j, path, INT64_MIN, INT64_MAX);
        if (j.is_number_float()) return number(j, path);
        if (j.is_array()) {
            AXValue::Array items;
            items.reserve(j.size());
            for (size_t i = 0; i < j.size(); ++i) {
                const Path itemPath = at(path, i);
                if (j[i].is_object() && j[i].contains("element")) {
                    // Filled in place once every element exists; the array is stored before it is read.
                    items.emplace_back(AXElement{});
                } else {
                    items.push_back(value(j[i], itemPath, depth + 1));
                }
            }
            AXValue result(std::move(items));
            return result;
        }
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
                if (!v.is_array() || v.size() != 2) fail(vpath, "expected [location, length]");
                return AXRange{integer(v[0], at(vpath, 0), INT64_MIN, INT64_MAX),
                               integer(v[1], at(vpath, 1), INT64_MIN, INT64_MAX)};
            }
            if (key == "other") return AXOtherValue{string(v, vpath)};
            if (key == "element") {
                string(v, vpath);
                return AXElement{};
            }
        }
        fail(path, "expected a value: a string, number, boolean, array, {\"url\"}, {\"point\"}, {\"size\"}, "
                   "{\"range\"}, {\"element\"}, {\"other\"} or {\"error\"}");
    }

    /// Element references inside a stored value are filled once all elements exist.
    void referencesInValue(const ojson& j, Path path, std::function<AXValue*()> slot) {
        if (j.is_object() && j.size() == 1 && j.contains("element")) {
            reference(j["element"], at(path, "element"), [this, slot](uint64_t id) {
                *slot() = AXElement::element(s_.element(id)->pid, id);
            });
            return;
        }
        if (!j.is_array()) return;
        for (size_t i = 0; i < j.size(); ++i) {
            referencesInValue(j[i], at(path, i), [slot, i]() -> AXValue* {
                return &(*std::get_if<AXValue::Array>(&slot()->storage))[i];
            });
        }
    }

    void storeAttribute(uint64_t id, const std::string& name, const ojson& j, Path path) {
        s_.element(id)->attributes[name] = storedValue(j, path);
        referencesInValue(j, path, [this, id, name]() { return &s_.element(id)->attributes[name].value; });
    }

    // Elements.

    struct Pending {
        const ojson* json;
        Path path;
        int32_t pid;
        uint64_t parent;
        size_t childIndex;  ///< position in the parent's children; npos: none
        enum class Kind { window, child, menu, detached } kind;
    };

    uint64_t loadElementTree(const ojson& rootJson, Path rootPath, int32_t pid, uint64_t parent,
                             Pending::Kind kind) {
        std::vector<Pending> stack;
        stack.push_back({&rootJson, rootPath, pid, parent, std::string::npos, kind});
        uint64_t rootId = 0;
        while (!stack.empty()) {
            Pending work = std::move(stack.back());
            stack.pop_back();
            uint64_t id = loadElement(work, stack);
            if (!rootId) rootId = id;
        }
        return rootId;
    }

    uint64_t loadElement(const Pending& work, std::vector<Pending>& stack) {
        const ojson& j = *work.json;
        Path path = work.path;
        expectObject(j, path);
        checkKeys(j, path, {"id", "role", "subrole", "roleDescription", "title", "description", "value",
                            "placeholder", "url", "enabled", "selected", "expanded", "focused", "minimized", "modal",
                            "frame", "children", "rows", "actions", "settable", "attributes", "attributeNames",
                            "windowNumber", "windowNumberVia", "getWindow", "chromeNodeId", "menu", "on", "drag",
                            "disabledFor", "keepsValue", "open", "selectedTextRange"});
        const uint64_t id = s_.newElement(work.pid).id;
        {
            SimElement& e = *s_.element(id);
            e.parent = work.parent;
            e.isWindow = work.kind == Pending::Kind::window;
            e.attached = work.kind != Pending::Kind::detached;
        }
        if (work.childIndex != std::string::npos) s_.element(work.parent)->children[work.childIndex] = id;

        if (auto* f = find(j, "id")) {
            auto sceneId = string(*f, at(path, "id"));
            if (sceneId.empty()) fail(at(path, "id"), "an element id is not empty");
            if (!s_.elementsBySceneId.emplace(sceneId, id).second)
                fail(at(path, "id"), "duplicate element id \"" + sceneId + "\"");
            s_.element(id)->sceneId = sceneId;
        }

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
        if (work.kind == Pending::Kind::window) {
            auto& attributes = s_.element(id)->attributes;
            if (!attributes.count("AXRole")) attributes["AXRole"].value = "AXWindow";
            if (!attributes.count("AXMinimized")) attributes["AXMinimized"].value = false;
        } else if (work.kind == Pending::Kind::menu) {
            if (!s_.element(id)->attributes.count("AXRole")) s_.element(id)->attributes["AXRole"].value = "AXMenuItem";
        }
        if (auto* f = find(j, "focused"); f && boolean(*f, at(path, "focused"))) focusedInScene_.push_back(id);
        if (auto* f = find(j, "frame")) s_.element(id)->frame = rect(*f, at(path, "frame"));
        if (auto* f = find(j, "selectedTextRange")) {
            auto p = at(path, "selectedTextRange");
            if (!f->is_array() || f->size() != 2) fail(p, "expected [location, length]");
            s_.element(id)->attributes["AXSelectedTextRange"].value =
                AXRange{integer((*f)[0], at(p, 0), 0, INT32_MAX), integer((*f)[1], at(p, 1), 0, INT32_MAX)};
        }
        if (auto* f = find(j, "attributes")) {
            const Path apath = at(path, "attributes");
            expectObject(*f, apath);
            for (auto it = f->begin(); it != f->end(); ++it) storeAttribute(id, it.key(), it.value(), at(apath, it.key()));
        }
        if (auto* f = find(j, "chromeNodeId"))
            s_.element(id)->attributes["ChromeAXNodeId"].value = integer(*f, at(path, "chromeNodeId"), 0, INT64_MAX);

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

        for (const char* key : {"windowNumber", "windowNumberVia", "getWindow", "open"}) {
            if (find(j, key) && work.kind != Pending::Kind::window)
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
        if (auto* f = find(j, "open"); f && !boolean(*f, at(path, "open"))) s_.element(id)->attached = false;

        if (auto* f = find(j, "disabledFor")) s_.element(id)->disabledFor = positive(*f, at(path, "disabledFor"));
        if (auto* f = find(j, "keepsValue")) s_.element(id)->keepsValue = boolean(*f, at(path, "keepsValue"));
        if (auto* f = find(j, "drag")) loadDrag(id, *f, at(path, "drag"));
        if (auto* f = find(j, "on")) {
            const Path opath = at(path, "on");
            expectObject(*f, opath);
            for (auto it = f->begin(); it != f->end(); ++it) {
                auto effects = effectList(it.value(), at(opath, it.key()), 0);
                s_.element(id)->on[it.key()] = std::move(effects);
            }
        }
        if (auto* f = find(j, "menu")) {
            const Path mpath = at(path, "menu");
            expectArray(*f, mpath);
            SimElement& menu = s_.newElement(work.pid);
            const uint64_t menuId = menu.id;
            menu.parent = id;
            menu.attached = false;
            menu.attributes["AXRole"].value = "AXMenu";
            menu.children.assign(f->size(), 0);
            s_.element(id)->menu = menuId;
            for (size_t i = f->size(); i-- > 0;)
                stack.push_back({&(*f)[i], at(mpath, i), work.pid, menuId, i, Pending::Kind::menu});
        }
        if (auto* f = find(j, "children")) {
            const Path cpath = at(path, "children");
            expectArray(*f, cpath);
            s_.element(id)->children.assign(f->size(), 0);
            for (size_t i = f->size(); i-- > 0;) {
                const ojson& child = (*f)[i];
                if (child.is_string()) {
                    reference(child, at(cpath, i), [this, id, i](uint64_t target) { s_.element(id)->children[i] = target; });
                } else {
                    auto kind = work.kind == Pending::Kind::menu ? Pending::Kind::menu : Pending::Kind::child;
                    stack.push_back({&child, at(cpath, i), work.pid, id, i, kind});
                }
            }
        }
        if (auto* f = find(j, "rows")) {
            const Path rpath = at(path, "rows");
            if (f->is_string() && *f == "children") {
                rowsFromChildren_.push_back(id);
            } else {
                expectArray(*f, rpath);
                s_.element(id)->rows = std::vector<uint64_t>(f->size(), 0);
                for (size_t i = 0; i < f->size(); ++i)
                    reference((*f)[i], at(rpath, i), [this, id, i](uint64_t target) { (*s_.element(id)->rows)[i] = target; });
            }
        }
        return id;
    }

    void loadDrag(uint64_t id, const ojson& j, Path path) {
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

    // Effects.

    Effects effectList(const ojson& list, Path path, int addDepth) {
        expectArray(list, path);
        Effects effects;
        for (size_t i = 0; i < list.size(); ++i) effects.push_back(effect(list[i], at(path, i), addDepth));
        return effects;
    }

    Effect effect(const ojson& j, Path path, int addDepth) {
        expectObject(j, path);
        static const std::pair<const char*, Effect::Kind> verbs[] = {
            {"set", Effect::Kind::set}, {"toggle", Effect::Kind::toggle}, {"add", Effect::Kind::add},
            {"remove", Effect::Kind::remove}, {"open", Effect::Kind::open}, {"close", Effect::Kind::close},
            {"move", Effect::Kind::move}, {"focus", Effect::Kind::focus}, {"activate", Effect::Kind::activate},
            {"hide", Effect::Kind::hide}, {"stopAnswering", Effect::Kind::stopAnswering},
            {"resumeAnswering", Effect::Kind::resumeAnswering}, {"terminate", Effect::Kind::terminate},
            {"pasteboard", Effect::Kind::pasteboard}, {"showMenu", Effect::Kind::showMenu},
        };
        const char* verb = nullptr;
        Effect effect;
        for (auto& [name, kind] : verbs) {
            if (j.contains(name)) {
                if (verb) fail(path, std::string("one effect has one verb; found \"") + verb + "\" and \"" + name + "\"");
                verb = name;
                effect.kind = kind;
            }
        }
        if (!verb) fail(path, "an effect needs a verb: set, toggle, add, remove, open, close, move, focus, activate, "
                              "hide, stopAnswering, resumeAnswering, terminate, pasteboard or showMenu");
        const Path vpath = at(path, verb);
        const ojson& v = j[verb];
        if (auto* d = find(j, "delay")) effect.delay = std::min(positive(*d, at(path, "delay")), 1e6);
        auto elementReference = [&](const ojson& ref, Path refPath) {
            references_.push_back({string(ref, refPath), refPath, nullptr});
            return ref.get<std::string>();
        };
        auto pidReference = [&](const ojson& ref, Path refPath) {
            auto pid = static_cast<int32_t>(integer(ref, refPath, INT32_MIN, INT32_MAX));
            pidReferences_.emplace_back(pid, refPath);
            return pid;
        };
        if (auto* f = find(j, "element")) effect.element = elementReference(*f, at(path, "element"));
        switch (effect.kind) {
            case Effect::Kind::set: {
                checkKeys(j, path, {"set", "value", "element", "delay"});
                effect.attribute = string(v, vpath);
                auto* f = find(j, "value");
                if (!f) fail(path, "\"set\" needs a \"value\"");
                if (f->is_object() && f->size() == 1 && f->contains("element"))
                    effect.valueElement = elementReference((*f)["element"], at(at(path, "value"), "element"));
                else effect.value = value(*f, at(path, "value"), 0);
                break;
            }
            case Effect::Kind::toggle:
                checkKeys(j, path, {"toggle", "element", "delay"});
                effect.attribute = string(v, vpath);
                break;
            case Effect::Kind::add:
                checkKeys(j, path, {"add", "to", "index", "delay"});
                if (addDepth >= maxAddNesting) fail(vpath, "added elements nested too deeply");
                if (!j.contains("to")) fail(path, "\"add\" needs \"to\": the id of the parent");
                effect.parent = elementReference(j["to"], at(path, "to"));
                ++addNesting_;
                if (addNesting_ > maxAddNesting) fail(vpath, "added elements nested too deeply");
                effect.added = loadElementTree(v, vpath, 0, 0, Pending::Kind::detached);
                additions_.emplace_back(effect.added, effect.parent);
                --addNesting_;
                if (auto* f = find(j, "index")) effect.index = static_cast<size_t>(integer(*f, at(path, "index"), 0, INT32_MAX));
                break;
            case Effect::Kind::remove:
            case Effect::Kind::open:
            case Effect::Kind::focus:
            case Effect::Kind::showMenu:
                checkKeys(j, path, {verb, "delay"});
                effect.element = elementReference(v, vpath);
                break;
            case Effect::Kind::close:
                checkKeys(j, path, {"close", "delay"});
                if (!(v.is_boolean() && v.get<bool>())) effect.element = elementReference(v, vpath);
                break;
            case Effect::Kind::move:
                checkKeys(j, path, {"move", "frame", "delay"});
                effect.element = elementReference(v, vpath);
                if (!j.contains("frame")) fail(path, "\"move\" needs a \"frame\"");
                effect.frame = rect(j["frame"], at(path, "frame"));
                break;
            case Effect::Kind::activate:
            case Effect::Kind::hide:
            case Effect::Kind::stopAnswering:
            case Effect::Kind::resumeAnswering:
            case Effect::Kind::terminate:
                checkKeys(j, path, {verb, "delay"});
                effect.pid = pidReference(v, vpath);
                break;
            case Effect::Kind::pasteboard:
                checkKeys(j, path, {"pasteboard", "delay"});
                effect.items = pasteboardItems(v, vpath);
                break;
        }
        return effect;
    }

    // Applications.

    void loadApplications(const ojson& list, Path path) {
        expectArray(list, path);
        bool sawActive = false;
        for (size_t i = 0; i < list.size(); ++i) {
            const Path apath = at(path, i);
            const ojson& j = list[i];
            expectObject(j, apath);
            checkKeys(j, apath, {"pid", "name", "bundleId", "activationPolicy", "active", "hidden", "terminated",
                                 "processExists", "answers", "stopsAnsweringAt", "refusesActivation",
                                 "keyFocusRecords", "focusedWindow", "focusedElement", "attributes", "windows"});
            SimApplication app;
            auto* pid = find(j, "pid");
            if (!pid) fail(apath, "missing \"pid\"");
            app.pid = static_cast<int32_t>(integer(*pid, at(apath, "pid"), INT32_MIN, INT32_MAX));
            if (s_.application(app.pid)) fail(at(apath, "pid"), "duplicate pid " + std::to_string(app.pid));
            if (auto* f = find(j, "name")) app.name = optionalString(*f, at(apath, "name"));
            if (auto* f = find(j, "bundleId")) app.bundleIdentifier = optionalString(*f, at(apath, "bundleId"));
            if (auto* f = find(j, "activationPolicy")) {
                auto policy = string(*f, at(apath, "activationPolicy"));
                if (policy == "regular") app.activationPolicy = ActivationPolicy::regular;
                else if (policy == "accessory") app.activationPolicy = ActivationPolicy::accessory;
                else if (policy == "prohibited") app.activationPolicy = ActivationPolicy::prohibited;
                else fail(at(apath, "activationPolicy"), "expected \"regular\", \"accessory\" or \"prohibited\"");
            }
            if (auto* f = find(j, "active")) app.active = boolean(*f, at(apath, "active"));
            if (app.active && sawActive) fail(at(apath, "active"), "only one application is active");
            sawActive = sawActive || app.active;
            if (auto* f = find(j, "hidden")) app.hidden = boolean(*f, at(apath, "hidden"));
            if (auto* f = find(j, "terminated")) app.terminated = boolean(*f, at(apath, "terminated"));
            if (auto* f = find(j, "processExists")) app.processExists = boolean(*f, at(apath, "processExists"));
            if (auto* f = find(j, "answers")) app.answers = boolean(*f, at(apath, "answers"));
            if (auto* f = find(j, "stopsAnsweringAt")) app.stopsAnsweringAt = positive(*f, at(apath, "stopsAnsweringAt"));
            if (auto* f = find(j, "refusesActivation")) app.refusesActivation = boolean(*f, at(apath, "refusesActivation"));
            if (auto* f = find(j, "keyFocusRecords")) {
                const Path kpath = at(apath, "keyFocusRecords");
                if (f->is_string() && *f == "accept") app.keyFocusRecordStatus = 0;
                else if (f->is_string() && *f == "refuse") app.keyFocusRecordStatus = -1;
                else if (f->is_number_integer()) app.keyFocusRecordStatus = static_cast<int32_t>(integer(*f, kpath, INT32_MIN, INT32_MAX));
                else fail(kpath, "expected \"accept\", \"refuse\" or a status number");
            }
            s_.applications.push_back(app);
            const int32_t appPid = app.pid;
            if (auto* f = find(j, "attributes")) {
                const Path attrPath = at(apath, "attributes");
                expectObject(*f, attrPath);
                for (auto it = f->begin(); it != f->end(); ++it) {
                    s_.application(appPid)->attributes[it.key()] = storedValue(it.value(), at(attrPath, it.key()));
                    referencesInValue(it.value(), at(attrPath, it.key()), [this, appPid, key = it.key()]() {
                        return &s_.application(appPid)->attributes[key].value;
                    });
                }
            }
            if (auto* f = find(j, "windows")) {
                const Path wpath = at(apath, "windows");
                expectArray(*f, wpath);
                for (size_t w = 0; w < f->size(); ++w) {
                    uint64_t id = loadElementTree((*f)[w], at(wpath, w), appPid, 0, Pending::Kind::window);
                    s_.application(appPid)->windows.push_back(id);
                }
            }
            if (auto* f = find(j, "focusedWindow"))
                reference(*f, at(apath, "focusedWindow"), [this, appPid](uint64_t id) { s_.application(appPid)->focusedWindow = id; });
            if (auto* f = find(j, "focusedElement"))
                reference(*f, at(apath, "focusedElement"), [this, appPid](uint64_t id) { s_.application(appPid)->focusedElement = id; });
        }
    }

    void finishApplications() {
        for (uint64_t id : focusedInScene_) {
            auto* e = s_.element(id);
            if (auto* app = s_.application(e->pid)) app->focusedElement = id;
        }
        for (auto& app : s_.applications) {
            if (app.focusedWindow && !s_.element(app.focusedWindow)->isWindow)
                fail(at(0, "applications"), "the focused window of pid " + std::to_string(app.pid) + " is not one of its windows");
            if (!app.focusedWindow) {
                for (uint64_t w : app.windows)
                    if (s_.element(w)->attached) {
                        app.focusedWindow = w;
                        break;
                    }
            }
        }
    }

    // Window list.

    void loadWindowList(const ojson& list, Path path) {
        expectArray(list, path);
        std::set<uint32_t> listed;
        for (size_t i = 0; i < list.size(); ++i) {
            const Path wpath = at(path, i);
            const ojson& j = list[i];
            ServerWindow window;
            if (j.is_number_integer()) {
                window.number = static_cast<uint32_t>(integer(j, wpath, 0, UINT32_MAX));
            } else {
                expectObject(j, wpath);
                checkKeys(j, wpath, {"number", "owner", "ownerName", "layer", "bounds", "alpha", "sharingState",
                                     "onScreen", "name", "raw", "omit"});
                auto* numberKey = find(j, "number");
                if (!numberKey) fail(wpath, "missing \"number\"");
                window.number = static_cast<uint32_t>(integer(*numberKey, at(wpath, "number"), 0, UINT32_MAX));
                if (auto* f = find(j, "owner"))
                    window.ownerPid = static_cast<int32_t>(integer(*f, at(wpath, "owner"), INT32_MIN, INT32_MAX));
                if (auto* f = find(j, "ownerName")) window.fixed["kCGWindowOwnerName"] = string(*f, at(wpath, "ownerName"));
                if (auto* f = find(j, "layer"))
                    window.fixed["kCGWindowLayer"] = integer(*f, at(wpath, "layer"), INT32_MIN, INT32_MAX);
                if (auto* f = find(j, "bounds")) {
                    CGRect r = rect(*f, at(wpath, "bounds"));
                    window.fixed["kCGWindowBounds"] = {{"X", r.minX()}, {"Y", r.minY()}, {"Width", r.width()}, {"Height", r.height()}};
                }
                if (auto* f = find(j, "alpha")) window.fixed["kCGWindowAlpha"] = number(*f, at(wpath, "alpha"));
                if (auto* f = find(j, "sharingState"))
                    window.fixed["kCGWindowSharingState"] = integer(*f, at(wpath, "sharingState"), 0, 2);
                if (auto* f = find(j, "onScreen")) window.fixed["kCGWindowIsOnscreen"] = boolean(*f, at(wpath, "onScreen"));
                if (auto* f = find(j, "name")) window.fixed["kCGWindowName"] = string(*f, at(wpath, "name"));
                if (auto* f = find(j, "raw")) {
                    const Path rpath = at(wpath, "raw");
                    expectObject(*f, rpath);
                    for (auto it = f->begin(); it != f->end(); ++it) window.fixed[it.key()] = plainJson(it.value(), at(rpath, it.key()), 0);
                }
                if (auto* f = find(j, "omit")) window.omitted = strings(*f, at(wpath, "omit"));
            }
            if (!listed.insert(window.number).second)
                fail(wpath, "window " + std::to_string(window.number) + " is listed twice");
            for (auto& app : s_.applications)
                for (uint64_t w : app.windows)
                    if (s_.element(w)->windowNumber == window.number) {
                        window.element = w;
                        if (window.ownerPid && window.ownerPid != app.pid)
                            fail(at(wpath, "owner"), "window " + std::to_string(window.number) + " belongs to pid " + std::to_string(app.pid));
                        window.ownerPid = app.pid;
                    }
            if (!window.element && !window.fixed.contains("kCGWindowBounds") && !j.is_object())
                fail(wpath, "no window of the scene has number " + std::to_string(window.number));
            s_.windowList.push_back(std::move(window));
        }
    }

    nlohmann::json plainJson(const ojson& j, Path path, int depth) {
        if (depth > maxValueNesting) fail(path, "value nested too deeply");
        if (j.is_object()) {
            nlohmann::json out = nlohmann::json::object();
            for (auto it = j.begin(); it != j.end(); ++it) out[it.key()] = plainJson(it.value(), at(path, it.key()), depth + 1);
            return out;
        }
        if (j.is_array()) {
            nlohmann::json out = nlohmann::json::array();
            for (size_t i = 0; i < j.size(); ++i) out.push_back(plainJson(j[i], at(path, i), depth + 1));
            return out;
        }
        return nlohmann::json::parse(j.dump());
    }

    void buildWindowList() {
        std::vector<const SimApplication*> order;
        for (auto& app : s_.applications)
            if (app.active) order.push_back(&app);
        for (auto& app : s_.applications)
            if (!app.active) order.push_back(&app);
        for (auto* app : order) {
            std::vector<uint64_t> windows = app->windows;
            // The focused window is frontmost among its application's windows.
            auto focused = std::find(windows.begin(), windows.end(), app->focusedWindow);
            if (focused != windows.end()) std::rotate(windows.begin(), focused, focused + 1);
            for (uint64_t w : windows) {
                const auto& e = *s_.element(w);
                if (!e.windowNumber) continue;
                ServerWindow window;
                window.number = *e.windowNumber;
                window.ownerPid = app->pid;
                window.element = w;
                s_.windowList.push_back(std::move(window));
            }
        }
    }

    // Pasteboard and timeline.

    std::vector<PasteboardItem> pasteboardItems(const ojson& list, Path path) {
        expectArray(list, path);
        std::vector<PasteboardItem> items;
        for (size_t i = 0; i < list.size(); ++i) {
            const Path ipath = at(path, i);
            expectObject(list[i], ipath);
            PasteboardItem item;
            for (auto it = list[i].begin(); it != list[i].end(); ++it) {
                item.dataByType.emplace_back(it.key(), string(it.value(), at(ipath, it.key())));
            }
            items.push_back(std::move(item));
        }
        return items;
    }

    void loadPasteboard(const ojson& j, Path path) {
        expectObject(j, path);
        checkKeys(j, path, {"items", "changeCount", "refusesWrites"});
        if (auto* f = find(j, "items")) s_.pasteboardItems = pasteboardItems(*f, at(path, "items"));
        if (auto* f = find(j, "changeCount")) s_.pasteboardChangeCount = integer(*f, at(path, "changeCount"), 0, INT64_MAX / 2);
        if (auto* f = find(j, "refusesWrites")) s_.pasteboardRefusesWrites = boolean(*f, at(path, "refusesWrites"));
    }

    void loadTimeline(const ojson& list, Path path) {
        expectArray(list, path);
        for (size_t i = 0; i < list.size(); ++i) {
            const Path tpath = at(path, i);
            const ojson& j = list[i];
            expectObject(j, tpath);
            checkKeys(j, tpath, {"at", "after", "delay", "do"});
            TimelineEntry entry;
            auto* when = find(j, "at");
            auto* after = find(j, "after");
            if ((when != nullptr) == (after != nullptr)) fail(tpath, "a timeline entry has either \"at\" or \"after\"");
            if (when) {
                entry.trigger = TimelineEntry::Trigger::at;
                entry.at = positive(*when, at(tpath, "at"));
            } else {
                const Path apath = at(tpath, "after");
                expectObject(*after, apath);
                checkKeys(*after, apath, {"element", "action", "input"});
                if (auto* input = find(*after, "input")) {
                    entry.trigger = TimelineEntry::Trigger::afterInput;
                    entry.name = string(*input, at(apath, "input"));
                    static const char* inputs[] = {"click", "key", "scroll", "drag", "any"};
                    if (std::none_of(std::begin(inputs), std::end(inputs), [&](const char* n) { return entry.name == n; }))
                        fail(at(apath, "input"), "expected \"click\", \"key\", \"scroll\", \"drag\" or \"any\"");
                } else {
                    entry.trigger = TimelineEntry::Trigger::afterAction;
                    auto* action = find(*after, "action");
                    if (!action) fail(apath, "expected \"action\" (and optionally \"element\") or \"input\"");
                    entry.name = string(*action, at(apath, "action"));
                    if (auto* element = find(*after, "element")) {
                        const size_t index = s_.timeline.size();
                        reference(*element, at(apath, "element"), [this, index](uint64_t id) { s_.timeline[index].element = id; });
                    }
                }
            }
            if (auto* f = find(j, "delay")) entry.delay = positive(*f, at(tpath, "delay"));
            auto* effects = find(j, "do");
            if (!effects) fail(tpath, "missing \"do\"");
            entry.effects = effectList(*effects, at(tpath, "do"), 0);
            s_.timeline.push_back(std::move(entry));
        }
    }

    void resolveReferences() {
        for (auto& ref : references_) {
            auto it = s_.elementsBySceneId.find(ref.id);
            if (it == s_.elementsBySceneId.end()) fail(ref.path, "no element has id \"" + ref.id + "\"");
            if (ref.fill) ref.fill(it->second);
        }
        references_.clear();
        for (auto& [pid, path] : pidReferences_)
            if (!s_.application(pid)) fail(path, "no application has pid " + std::to_string(pid));
        pidReferences_.clear();
        for (uint64_t id : rowsFromChildren_) s_.element(id)->rows = s_.element(id)->children;
        rowsFromChildren_.clear();
        assignAddedProcesses();
    }

    /// An element added later belongs to its future parent's process from the start, so its handle is the same
    /// before and after it appears. Parents may themselves be added elements: repeat until nothing changes.
    void assignAddedProcesses() {
        for (size_t pass = 0; pass <= additions_.size(); ++pass) {
            bool changed = false;
            for (auto& [added, parentId] : additions_) {
                const int32_t pid = s_.element(s_.elementsBySceneId.at(parentId))->pid;
                if (pid == 0 || s_.element(added)->pid == pid) continue;
                std::vector<uint64_t> stack{added};
                while (!stack.empty()) {
                    SimElement* e = s_.element(stack.back());
                    stack.pop_back();
                    if (!e || e->pid == pid) continue;
                    e->pid = pid;
                    stack.insert(stack.end(), e->children.begin(), e->children.end());
                    if (e->menu) stack.push_back(e->menu);
                }
                changed = true;
            }
            if (!changed) break;
        }
        additions_.clear();
    }

    LoadedScene& scene_;
    DesktopState& s_;
    std::string source_;
    std::vector<Reference> references_;
    std::vector<uint64_t> focusedInScene_;
    std::vector<uint64_t> rowsFromChildren_;
    std::vector<std::pair<uint64_t, std::string>> additions_;
    std::vector<std::pair<int32_t, Path>> pidReferences_;
    struct PathNode {
        Path parent;
        std::string_view key;
        size_t index;
        bool isIndex;
    };
    std::vector<PathNode> paths_{{0, {}, 0, false}};
    std::set<uint32_t> windowNumbers_;
    int addNesting_ = 0;
};

ojson parse(std::string_view text, const std::string& source) {
    try {
        return ojson::parse(text.begin(), text.end());
    } catch (const ojson::parse_error& error) {
        throw SceneError(source, "", std::string("invalid JSON: ") + error.what());
    }
}

}  // namespace

LoadedScene loadScene(std::string_view text, const std::string& sourceName) {
    ojson root = parse(text, sourceName);
    LoadedScene scene;
    Loader(scene, sourceName).loadDocument(root);
    return scene;
}

Effects loadEffects(DesktopState& state, std::string_view text, const std::string& sourceName) {
    ojson root = parse(text, sourceName);
    LoadedScene scratch;
    scratch.state = std::move(state);
    struct Restore {
        DesktopState& target;
        DesktopState& source;
        ~Restore() { target = std::move(source); }
    } restore{state, scratch.state};
    return Loader(scratch, sourceName).loadEffectList(root, 0);
}

}  // namespace corvane::simulated
