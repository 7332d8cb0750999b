#include "ComputerUseMacOS/platform/simulated/SceneLoader.hpp"

#include <algorithm>

#include "ComputerUseMacOS/platform/simulated/AccessibilityTree.hpp"
#include "ComputerUseMacOS/platform/simulated/RecordedWindowImage.hpp"
#include "ComputerUseMacOS/platform/simulated/SceneDocumentLoader.hpp"
#include "ComputerUseMacOS/platform/simulated/TextEditing.hpp"
#include "ComputerUseMacOS/platform/simulated/SceneError.hpp"

namespace corvane::simulated {

void SceneDocumentLoader::loadDocument(const ojson& root) {
    if (!root.is_object()) fail(0, "a scene is a JSON object");
    checkKeys(root, 0, {"screens", "permissions", "privateEntryPoints", "capture", "applications",
                         "windowList", "windowListFails", "pasteboard", "timeline", "messagingTimeout", "events"});
    if (auto* p = find(root, "permissions")) loadPermissions(*p, at(0, "permissions"));
    if (auto* p = find(root, "privateEntryPoints")) loadEntryPoints(*p, at(0, "privateEntryPoints"));
    loadScreens(find(root, "screens"));
    if (auto* p = find(root, "capture")) loadCapture(*p, at(0, "capture"));
    if (auto* p = find(root, "events")) loadEvents(*p, at(0, "events"));
    if (auto* p = find(root, "messagingTimeout")) s_.messagingTimeout = positive(*p, at(0, "messagingTimeout"));
    if (auto* p = find(root, "applications")) loadApplications(*p, at(0, "applications"));
    if (auto* p = find(root, "windowListFails")) s_.windowListFails = boolean(*p, at(0, "windowListFails"));
    if (auto* p = find(root, "pasteboard")) loadPasteboard(*p, at(0, "pasteboard"));
    if (auto* p = find(root, "timeline")) loadTimeline(*p, at(0, "timeline"));
    resolveReferences();
    if (auto* p = find(root, "windowList")) loadWindowList(*p, at(0, "windowList"));
    else buildWindowList();
    finishApplications();
    // Taken last, so that the recorded look is the loaded scene's, focus and text selections included.
    for (auto& [window, pixels] : recordedPixels_)
        s_.recordedImages[window] = std::make_shared<const RecordedWindowImage>(std::move(pixels), s_, window);
}

Effects SceneDocumentLoader::loadEffectList(const ojson& list, Path path) {
    // The loader behind this call has read no scene of its own, so ids and pids are checked
    // against the state it was given plus the elements the list itself adds.
    Effects effects = effectList(list, path, 0);
    resolveReferences();
    return effects;
}

// Permissions and entry points.

void SceneDocumentLoader::loadPermission(const ojson& permissions, const char* key, PermissionScript& script) {
    // An absent key leaves the script as it is. Otherwise grantedFromProbe holds the number,
    // counted from 1, of the first probe that is granted, and is empty for "denied".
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
        // After N refused probes the next one is granted: 2 gives 3, and 0 gives 1, the same as
        // "granted". The upper limit of 1 << 30 keeps the addition within an int.
        script.grantedFromProbe = static_cast<int>(n) + 1;
        return;
    }
    fail(path, expected);
}

void SceneDocumentLoader::loadPermissions(const ojson& p, Path path) {
    expectObject(p, path);
    checkKeys(p, path, {"accessibility", "screenRecording"});
    loadPermission(p, "accessibility", scene_.accessibility);
    loadPermission(p, "screenRecording", scene_.screenRecording);
}

void SceneDocumentLoader::loadEntryPoints(const ojson& p, Path path) {
    expectObject(p, path);
    checkKeys(p, path, {"missing"});
    // The names are taken as they are; a name that matches no entry point is not reported here.
    if (auto* missing = find(p, "missing"))
        for (auto& name : strings(*missing, at(path, "missing"))) scene_.missingSymbols.insert(name);
}

void SceneDocumentLoader::loadScreens(const ojson* p) {
    // Without the key there is one 1440 by 900 screen at scale 2, whose visible part starts 25
    // down and is 875 high. An empty list is different: it gives a scene with no screens.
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
        // Set before the key is read, so a screen without "visibleFrame" is visible in full.
        screen.visibleFrame = screen.frame;
        if (auto* f = find(j, "visibleFrame")) screen.visibleFrame = rect(*f, at(path, "visibleFrame"));
        if (auto* f = find(j, "backingScaleFactor")) {
            screen.backingScaleFactor = number(*f, at(path, "backingScaleFactor"));
            if (screen.backingScaleFactor <= 0 || screen.backingScaleFactor > 8)
                fail(at(path, "backingScaleFactor"), "expected a scale above 0 and at most 8");
        }
        // Displays are numbered from 1 by position, so the third screen is 3 unless
        // "displayNumber" says otherwise.
        screen.displayNumber = static_cast<uint32_t>(i + 1);
        if (auto* f = find(j, "displayNumber"))
            screen.displayNumber = static_cast<uint32_t>(integer(*f, at(path, "displayNumber"), 0, UINT32_MAX));
        s_.screens.push_back(screen);
    }
}

CaptureEngine SceneDocumentLoader::engine(const ojson& j, Path path, bool canHang) {
    auto name = string(j, path);
    // The two capture paths share the first two outcomes. "fails" and "hangs" are accepted only
    // when canHang is true, which is the case for ScreenCaptureKit; otherwise they end in the
    // error, whose text lists what is allowed.
    if (name == "works") return CaptureEngine::works;
    if (name == "noImage") return CaptureEngine::noImage;
    if (canHang && name == "fails") return CaptureEngine::fails;
    if (canHang && name == "hangs") return CaptureEngine::hangs;
    fail(path, canHang ? "expected \"works\", \"noImage\", \"fails\" or \"hangs\"" : "expected \"works\" or \"noImage\"");
}

void SceneDocumentLoader::loadCapture(const ojson& p, Path path) {
    expectObject(p, path);
    checkKeys(p, path, {"windowList", "screenCaptureKit", "hangSeconds"});
    if (auto* f = find(p, "windowList")) s_.windowListImage = engine(*f, at(path, "windowList"), false);
    if (auto* f = find(p, "screenCaptureKit")) s_.screenCaptureKit = engine(*f, at(path, "screenCaptureKit"), true);
    // Capped at ten minutes, so 1000 is stored as 600.
    if (auto* f = find(p, "hangSeconds")) s_.captureHangSeconds = std::min(positive(*f, at(path, "hangSeconds")), 600.0);
}

void SceneDocumentLoader::loadEvents(const ojson& p, Path path) {
    expectObject(p, path);
    checkKeys(p, path, {"source", "mouse", "keyboard", "scroll"});
    if (auto* f = find(p, "source")) {
        if (f->is_string() && *f == "works") s_.eventSourceFails = false;
        else if (f->is_string() && *f == "fails") s_.eventSourceFails = true;
        else fail(at(path, "source"), "expected \"works\" or \"fails\"");
    }
    // An empty limit means creation works, and a number is how many events can be made before it
    // fails. "fails" is thus the same as {"failsAfter": 0}. If the key is absent the limit is not
    // touched.
    auto creation = [&](const char* key, EventCreation& events) {
        auto* f = find(p, key);
        if (!f) return;
        const Path kpath = at(path, key);
        if (f->is_string() && *f == "works") events.limit.reset();
        else if (f->is_string() && *f == "fails") events.limit = 0;
        else if (f->is_object() && f->size() == 1 && f->contains("failsAfter"))
            events.limit = integer((*f)["failsAfter"], at(kpath, "failsAfter"), 0, INT64_MAX);
        else fail(kpath, "expected \"works\", \"fails\" or {\"failsAfter\": N}");
    };
    creation("mouse", s_.mouseEvents);
    creation("keyboard", s_.keyboardEvents);
    creation("scroll", s_.scrollEvents);
}

// Applications.

void SceneDocumentLoader::loadApplications(const ojson& list, Path path) {
    expectArray(list, path);
    bool sawActive = false;
    for (size_t i = 0; i < list.size(); ++i) {
        const Path apath = at(path, i);
        const ojson& j = list[i];
        expectObject(j, apath);
        checkKeys(j, apath, {"pid", "name", "bundleId", "activationPolicy", "active", "hidden", "terminated",
                             "processExists", "answers", "stopsAnsweringAt", "refusesActivation",
                             "keyFocusRecords", "processLookupFails", "focusedWindow", "focusedElement",
                             "attributes", "windows"});
        // Simple fields are collected in a local, which is then added to the state. Attributes and
        // windows come after that, because loading them looks the application up by pid.
        SimApplication app;
        auto* pid = find(j, "pid");
        if (!pid) fail(apath, "missing \"pid\"");
        app.pid = static_cast<int32_t>(integer(*pid, at(apath, "pid"), INT32_MIN, INT32_MAX));
        // The pid is the key by which windows, effects and callbacks find an application, so two
        // with the same pid could not be told apart.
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
        // At most one application is active, and none is fine too. buildWindowList puts the active
        // one first.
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
            // "accept" and "refuse" are short for status 0 and -1; a number sets another status
            // directly.
            if (f->is_string() && *f == "accept") app.keyFocusRecordStatus = 0;
            else if (f->is_string() && *f == "refuse") app.keyFocusRecordStatus = -1;
            else if (f->is_number_integer()) app.keyFocusRecordStatus = static_cast<int32_t>(integer(*f, kpath, INT32_MIN, INT32_MAX));
            else fail(kpath, "expected \"accept\", \"refuse\" or a status number");
        }
        if (auto* f = find(j, "processLookupFails")) app.processLookupFails = boolean(*f, at(apath, "processLookupFails"));
        // The state now holds its own copy, so changes to the local `app` would be lost from here
        // on. The code below goes through s_.application(appPid) instead.
        s_.applications.push_back(app);
        const int32_t appPid = app.pid;
        if (auto* f = find(j, "attributes")) {
            const Path attrPath = at(apath, "attributes");
            expectObject(*f, attrPath);
            for (auto it = f->begin(); it != f->end(); ++it) {
                s_.application(appPid)->attributes[it.key()] = storedValue(it.value(), at(attrPath, it.key()));
                // The callback runs long after this loop, so it copies the key and the pid and
                // looks the attribute up again.
                referencesInValue(it.value(), at(attrPath, it.key()), [this, appPid, key = it.key()]() {
                    return &s_.application(appPid)->attributes[key].value;
                });
            }
        }
        if (auto* f = find(j, "windows")) {
            const Path wpath = at(apath, "windows");
            expectArray(*f, wpath);
            for (size_t w = 0; w < f->size(); ++w) {
                // Windows have no parent element, hence 0. The application is looked up after the
                // tree is loaded, not before.
                uint64_t id = loadElementTree((*f)[w], at(wpath, w), appPid, 0, Pending::Kind::window);
                s_.application(appPid)->windows.push_back(id);
            }
        }
        // The reference may name any element at this point; finishApplications checks that it is a
        // window.
        if (auto* f = find(j, "focusedWindow"))
            reference(*f, at(apath, "focusedWindow"), [this, appPid](uint64_t id) { s_.application(appPid)->focusedWindow = id; });
        if (auto* f = find(j, "focusedElement"))
            reference(*f, at(apath, "focusedElement"), [this, appPid](uint64_t id) { s_.application(appPid)->focusedElement = id; });
    }
}

void SceneDocumentLoader::finishApplications() {
    // Runs after "focusedElement" has been resolved, so an element with "focused": true overrides
    // it. If several elements of one application say so, the last one loaded wins.
    for (uint64_t id : focusedInScene_) {
        auto* e = s_.element(id);
        if (auto* app = s_.application(e->pid)) app->focusedElement = id;
    }
    for (auto& app : s_.applications) {
        if (SimElement* focused = s_.element(app.focusedElement)) {
            // A field the user left focused shows its caret; without a range given, at the end of its text.
            const std::string* role = focused->role();
            const StoredValue* value = focused->attribute("AXValue");
            // Length 0 makes the range a caret. For the text "abc" it becomes {3, 0}; without a
            // string value it is {0, 0}. A range the scene gives, even one that is an error, is
            // left alone.
            if (role && isTextRole(*role) && !focused->attribute("AXSelectedTextRange")) {
                const std::string* text = value ? value->value.get<std::string>() : nullptr;
                focused->attributes["AXSelectedTextRange"].value =
                    AXRange{text ? TextEditing::utf16Length(*text) : 0, 0};
            }
        }
        if (app.focusedWindow && !s_.element(app.focusedWindow)->isWindow)
            fail(at(0, "applications"), "the focused window of pid " + std::to_string(app.pid) + " is not one of its windows");
        // The first attached window is taken, so one loaded with "open": false is passed over. If
        // none is attached, focusedWindow stays 0.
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

void SceneDocumentLoader::loadWindowList(const ojson& list, Path path) {
    // Reads an explicit window list, which replaces the derived one entirely. An item is a bare
    // number for a window of the scene, or an object that fixes individual fields and may also
    // describe a window the scene has no element for.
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
            // Applied after the named keys, so a raw entry with the same name replaces theirs. It
            // can also give a field a type the named keys would refuse.
            if (auto* f = find(j, "raw")) {
                const Path rpath = at(wpath, "raw");
                expectObject(*f, rpath);
                for (auto it = f->begin(); it != f->end(); ++it) window.fixed[it.key()] = plainJson(it.value(), at(rpath, it.key()), 0);
            }
            if (auto* f = find(j, "omit")) window.omitted = strings(*f, at(wpath, "omit"));
        }
        if (!listed.insert(window.number).second)
            fail(wpath, "window " + std::to_string(window.number) + " is listed twice");
        // Links the item to the scene window with the same number and takes over its application's
        // pid. An owner that was given must agree with that pid. Window numbers are unique in the
        // scene, so at most one window matches.
        for (auto& app : s_.applications)
            for (uint64_t w : app.windows)
                if (s_.element(w)->windowNumber == window.number) {
                    window.element = w;
                    if (window.ownerPid && window.ownerPid != app.pid)
                        fail(at(wpath, "owner"), "window " + std::to_string(window.number) + " belongs to pid " + std::to_string(app.pid));
                    window.ownerPid = app.pid;
                }
        // A bare number has nothing to show but the window it refers to, so it must match one.
        // Objects are let through without a match.
        if (!window.element && !window.fixed.contains("kCGWindowBounds") && !j.is_object())
            fail(wpath, "no window of the scene has number " + std::to_string(window.number));
        s_.windowList.push_back(std::move(window));
    }
}

// Rebuilds an ojson value as nlohmann::json, level by level, with the same nesting limit as
// attribute values.
nlohmann::json SceneDocumentLoader::plainJson(const ojson& j, Path path, int depth) {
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
    // Scalars cross between the two JSON types by being printed and parsed again.
    return nlohmann::json::parse(j.dump());
}

void SceneDocumentLoader::buildWindowList() {
    // Puts the active application first and the others after it in scene order. The pointers stay
    // valid because no application is added while this function runs.
    std::vector<const SimApplication*> order;
    for (auto& app : s_.applications)
        if (app.active) order.push_back(&app);
    for (auto& app : s_.applications)
        if (!app.active) order.push_back(&app);
    for (auto* app : order) {
        std::vector<uint64_t> windows = app->windows;
        // The focused window is frontmost among its application's windows.
        auto focused = std::find(windows.begin(), windows.end(), app->focusedWindow);
        // Moves the focused window to the front and keeps the order of the others: with 7 focused,
        // [5, 6, 7] becomes [7, 5, 6]. If no window is focused nothing is found and scene order
        // stands.
        if (focused != windows.end()) std::rotate(windows.begin(), focused, focused + 1);
        for (uint64_t w : windows) {
            const auto& e = *s_.element(w);
            // A window without a number cannot be listed, since the number is what an entry is
            // known by.
            if (!e.windowNumber) continue;
            ServerWindow window;
            window.number = *e.windowNumber;
            window.ownerPid = app->pid;
            window.element = w;
            s_.windowList.push_back(std::move(window));
        }
    }
}

// Pasteboard.

void SceneDocumentLoader::loadPasteboard(const ojson& j, Path path) {
    expectObject(j, path);
    checkKeys(j, path, {"items", "changeCount", "refusesWrites"});
    if (auto* f = find(j, "items")) s_.pasteboardItems = pasteboardItems(*f, at(path, "items"));
    // The upper limit is half the 64-bit range, so the count can grow by as much again before it
    // overflows.
    if (auto* f = find(j, "changeCount")) s_.pasteboardChangeCount = integer(*f, at(path, "changeCount"), 0, INT64_MAX / 2);
    if (auto* f = find(j, "refusesWrites")) s_.pasteboardRefusesWrites = boolean(*f, at(path, "refusesWrites"));
}

// References.

void SceneDocumentLoader::reference(const ojson& j, Path path, std::function<void(uint64_t)> fill) {
    // Queues an element id with the function that will receive the numeric id. A value that is not
    // a string fails at once, an unknown id only in resolveReferences, which is what allows
    // forward references.
    references_.push_back({string(j, path), path, std::move(fill)});
}

// Must run after everything that queues references has been read. Each queue is emptied once
// handled, and the first unknown id or pid ends the load with the path where it was written.
void SceneDocumentLoader::resolveReferences() {
    for (auto& ref : references_) {
        auto it = s_.elementsBySceneId.find(ref.id);
        if (it == s_.elementsBySceneId.end()) fail(ref.path, "no element has id \"" + ref.id + "\"");
        // Effects queue references without a function; for them finding the id is the whole check.
        if (ref.fill) ref.fill(it->second);
    }
    references_.clear();
    for (auto& [pid, path] : pidReferences_)
        if (!s_.application(pid)) fail(path, "no application has pid " + std::to_string(pid));
    pidReferences_.clear();
    // Comes after the loop above because children given as references have just been filled in.
    // The rows are a copy, so later changes to the children do not reach them.
    for (uint64_t id : rowsFromChildren_) s_.element(id)->rows = s_.element(id)->children;
    rowsFromChildren_.clear();
    assignAddedProcesses();
}

/// An element added later belongs to its future parent's process from the start, so its handle is the same
/// before and after it appears. Parents may themselves be added elements: repeat until nothing changes.
void SceneDocumentLoader::assignAddedProcesses() {
    // An "add" inside an added element's handler is recorded before the outer one. With the outer
    // parent in pid 100, the first pass skips the inner tree, whose parent still has pid 0, and
    // gives the outer tree 100. The second pass gives it to the inner tree, and the third changes
    // nothing and stops. Two additions allow exactly these three passes.
    for (size_t pass = 0; pass <= additions_.size(); ++pass) {
        bool changed = false;
        for (auto& [added, parentId] : additions_) {
            const int32_t pid = s_.element(s_.elementsBySceneId.at(parentId))->pid;
            if (pid == 0 || s_.element(added)->pid == pid) continue;
            std::vector<uint64_t> stack{added};
            while (!stack.empty()) {
                SimElement* e = s_.element(stack.back());
                stack.pop_back();
                // Passing over elements that already have the pid also ends the walk when children
                // given as references lead back to one already visited.
                if (!e || e->pid == pid) continue;
                e->pid = pid;
                stack.insert(stack.end(), e->children.begin(), e->children.end());
                // A menu is not among the children, so it has to be followed separately for its
                // items to get the pid.
                if (e->menu) stack.push_back(e->menu);
            }
            changed = true;
        }
        if (!changed) break;
    }
    additions_.clear();
}

namespace {

// Parser exceptions are turned into SceneError, so callers handle one type for bad text and bad
// content. The JSON path is empty because there is no document yet to point into.
SceneReader::ojson parse(std::string_view text, const std::string& source) {
    try {
        return SceneReader::ojson::parse(text.begin(), text.end());
    } catch (const SceneReader::ojson::exception& error) {
        // Not only syntax errors: a number beyond a double's range (1e400) is refused while parsing too.
        throw SceneError(source, "", std::string("invalid JSON: ") + error.what());
    }
}

}  // namespace

LoadedScene loadScene(std::string_view text, const std::string& sourceName) {
    SceneReader::ojson root = parse(text, sourceName);
    LoadedScene scene;
    // The loader's queues and counters belong to one load, so a fresh loader is made for each
    // document.
    SceneDocumentLoader(scene, sourceName).loadDocument(root);
    return scene;
}

Effects loadEffects(DesktopState& state, std::string_view text, const std::string& sourceName) {
    // Parsed before the state is moved, so malformed text fails while `state` is still untouched.
    SceneReader::ojson root = parse(text, sourceName);
    LoadedScene scratch;
    scratch.state = std::move(state);
    // Moves the state back to the caller when the function ends, by return or by exception. It is
    // declared after `scratch` and so destroyed before it, while scratch.state is still there to
    // move from.
    struct Restore {
        DesktopState& target;
        DesktopState& source;
        ~Restore() { target = std::move(source); }
    } restore{state, scratch.state};
    // Elements are numbered in sequence from 1, so the count is also the last id in use: with 40
    // elements, an id above 40 was created by this call.
    const size_t elementsBefore = scratch.state.elements.size();
    // On success the elements built for "add" stay in the state, detached, until their effects
    // run. On failure the handler removes them before the state goes back, since `restore` is
    // destroyed only when the exception leaves the function.
    try {
        return SceneDocumentLoader(scratch, sourceName).loadEffectList(root, 0);
    } catch (...) {
        // Elements built for "add" effects before the error would otherwise stay findable by their ids.
        std::erase_if(scratch.state.elementsBySceneId,
                      [elementsBefore](const auto& entry) { return entry.second > elementsBefore; });
        scratch.state.dropElementsFrom(elementsBefore);
        throw;
    }
}

}  // namespace corvane::simulated
