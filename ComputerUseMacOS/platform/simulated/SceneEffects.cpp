/*
 * Turns the JSON form of effects, pasteboard items and timeline entries into the structures the
 * scene keeps. In an effect one verb key picks the kind, and the kind decides which other keys are
 * accepted. Element and pid names are not looked up here: they are queued in references_ and
 * pidReferences_ and checked once the surrounding document or list has been read. Elements for
 * "add" are built at once through loadElementTree, whose "on" handlers lead back into effectList,
 * so the two call each other recursively. Timeline entries read their "do" list the same way.
 */
#include <algorithm>
#include <iterator>
#include <string>

#include "ComputerUseMacOS/platform/simulated/SceneDocumentLoader.hpp"

namespace corvane::simulated {

namespace {

// Searches arrays at any depth by passing itself to any_of, so [1, [{"element": "a"}]] is found
// through its inner array. Scalars and empty arrays give false.
bool containsElementReference(const AXValue& value) {
    if (std::holds_alternative<AXElement>(value.storage)) return true;
    auto* items = std::get_if<AXValue::Array>(&value.storage);
    return items && std::any_of(items->begin(), items->end(), containsElementReference);
}

}  // namespace

// Effects.

Effects SceneDocumentLoader::effectList(const ojson& list, Path path, int addDepth) {
    expectArray(list, path);
    Effects effects;
    for (size_t i = 0; i < list.size(); ++i) effects.push_back(effect(list[i], at(path, i), addDepth));
    return effects;
}

// Reads one effect. Keys that several kinds share are read before the switch, and the checkKeys
// call inside the chosen case then refuses those that do not go with the verb.
Effect SceneDocumentLoader::effect(const ojson& j, Path path, int addDepth) {
    expectObject(j, path);
    static const std::pair<const char*, Effect::Kind> verbs[] = {
        {"set", Effect::Kind::set}, {"toggle", Effect::Kind::toggle}, {"add", Effect::Kind::add},
        {"remove", Effect::Kind::remove}, {"open", Effect::Kind::open}, {"close", Effect::Kind::close},
        {"move", Effect::Kind::move}, {"focus", Effect::Kind::focus}, {"activate", Effect::Kind::activate},
        {"hide", Effect::Kind::hide}, {"stopAnswering", Effect::Kind::stopAnswering},
        {"resumeAnswering", Effect::Kind::resumeAnswering}, {"terminate", Effect::Kind::terminate},
        {"pasteboard", Effect::Kind::pasteboard}, {"showMenu", Effect::Kind::showMenu},
        {"setActions", Effect::Kind::setActions},
        {"grant", Effect::Kind::grant},
    };
    const char* verb = nullptr;
    Effect effect;
    // The loop runs through the whole table even after a match, so that a second verb is noticed:
    // {"set": ..., "toggle": ...} fails and names both. A verb added to the table also needs a
    // case in the switch below.
    for (auto& [name, kind] : verbs) {
        if (j.contains(name)) {
            if (verb) fail(path, std::string("one effect has one verb; found \"") + verb + "\" and \"" + name + "\"");
            verb = name;
            effect.kind = kind;
        }
    }
    if (!verb) fail(path, "an effect needs a verb: set, toggle, add, remove, open, close, move, focus, activate, "
                          "hide, stopAnswering, resumeAnswering, terminate, pasteboard, showMenu, setActions or grant");
    const Path vpath = at(path, verb);
    const ojson& v = j[verb];
    // Delays are cut off at 1e6 rather than refused, so 2e6 is stored as 1e6.
    if (auto* d = find(j, "delay")) effect.delay = std::min(positive(*d, at(path, "delay")), 1e6);
    // Queues the id with a null fill function. resolveReferences then just checks that the id
    // exists, and the effect keeps the id as text. An id that belongs to an element of an "add"
    // effect passes that check, because such elements are built and registered while loading.
    auto elementReference = [&](const ojson& ref, Path refPath) {
        references_.push_back({string(ref, refPath), refPath, nullptr});
        return ref.get<std::string>();
    };
    // The pid is checked in resolveReferences against the loaded applications, so an effect may
    // name an application that stands later in the document.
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
            // An object whose sole key is "element" is kept as an id in valueElement. Everything
            // else goes through value() and not storedValue(), so null and {"error": ...} are
            // refused as values to set.
            if (f->is_object() && f->size() == 1 && f->contains("element"))
                effect.valueElement = elementReference((*f)["element"], at(at(path, "value"), "element"));
            else {
                effect.value = value(*f, at(path, "value"), 0);
                // Effects name elements that may not exist until the effect runs; only a whole-value
                // reference is resolved then, so a nested one would silently become no element.
                if (containsElementReference(effect.value))
                    fail(at(path, "value"), "an effect's value may be one {\"element\"}, not contain one");
            }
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
            // addDepth starts again at 0 for the effects under an added element's "on", so it
            // cannot see an "add" inside the handler of another added element. The member counter
            // goes up around the recursive load and carries the real depth across those calls.
            ++addNesting_;
            if (addNesting_ > maxAddNesting) fail(vpath, "added elements nested too deeply");
            // The tree is built now but left detached, with pid 0 and parent 0. The parent may not
            // have been read yet, so it is kept by scene id, and assignAddedProcesses later gives
            // the tree its parent's pid.
            effect.added = loadElementTree(v, vpath, 0, 0, Pending::Kind::detached);
            additions_.emplace_back(effect.added, effect.parent);
            --addNesting_;
            if (auto* f = find(j, "index")) effect.index = static_cast<size_t>(integer(*f, at(path, "index"), 0, INT32_MAX));
            break;
        case Effect::Kind::remove:
        case Effect::Kind::open:
        case Effect::Kind::focus:
        case Effect::Kind::showMenu:
            // Passing the verb itself as an accepted key lets these four kinds share one case
            // while "open" still refuses a stray "focus" or "remove".
            checkKeys(j, path, {verb, "delay"});
            effect.element = elementReference(v, vpath);
            break;
        case Effect::Kind::close:
            checkKeys(j, path, {"close", "delay"});
            // {"close": true} names no element and leaves effect.element as it was; any other
            // value, false included, is read as an element id.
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
        case Effect::Kind::setActions:
            checkKeys(j, path, {"setActions", "element", "delay"});
            effect.actions = strings(v, vpath);
            break;
        case Effect::Kind::grant:
            checkKeys(j, path, {"grant", "delay"});
            effect.permission = string(v, vpath);
            if (effect.permission != "accessibility" && effect.permission != "screenRecording")
                fail(vpath, "expected \"accessibility\" or \"screenRecording\"");
            break;
    }
    return effect;
}

// Pasteboard items and the timeline.

std::vector<PasteboardItem> SceneDocumentLoader::pasteboardItems(const ojson& list, Path path) {
    // Serves both the "pasteboard" effect and the initial pasteboard of the scene. Each object
    // becomes one item whose keys are the types and whose values must be strings; an empty list
    // gives no items.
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

// Appends one entry for each list item. An entry is added to the timeline as the last step, which
// the queued element references below depend on.
void SceneDocumentLoader::loadTimeline(const ojson& list, Path path) {
    expectArray(list, path);
    for (size_t i = 0; i < list.size(); ++i) {
        const Path tpath = at(path, i);
        const ojson& j = list[i];
        expectObject(j, tpath);
        checkKeys(j, tpath, {"at", "after", "delay", "do"});
        TimelineEntry entry;
        auto* when = find(j, "at");
        auto* after = find(j, "after");
        // The two tests are equal when both keys are present and when neither is, so this one
        // comparison refuses both cases.
        if ((when != nullptr) == (after != nullptr)) fail(tpath, "a timeline entry has either \"at\" or \"after\"");
        if (when) {
            entry.trigger = TimelineEntry::Trigger::at;
            entry.at = positive(*when, at(tpath, "at"));
        } else {
            const Path apath = at(tpath, "after");
            expectObject(*after, apath);
            checkKeys(*after, apath, {"element", "action", "input", "pid", "openURL"});
            // The trigger is picked in a fixed order: "openURL", then "input", then "action". The
            // last is required if the first two are absent.
            if (auto* url = find(*after, "openURL")) {
                entry.trigger = TimelineEntry::Trigger::afterOpenURL;
                entry.name = string(*url, at(apath, "openURL"));
            } else if (auto* input = find(*after, "input")) {
                entry.trigger = TimelineEntry::Trigger::afterInput;
                entry.name = string(*input, at(apath, "input"));
                static const char* inputs[] = {"click", "key", "scroll", "drag", "any"};
                if (std::none_of(std::begin(inputs), std::end(inputs), [&](const char* n) { return entry.name == n; }))
                    fail(at(apath, "input"), "expected \"click\", \"key\", \"scroll\", \"drag\" or \"any\"");
                if (auto* pid = find(*after, "pid"))
                    entry.pid = static_cast<int32_t>(integer(*pid, at(apath, "pid"), INT32_MIN, INT32_MAX));
                if (auto* element = find(*after, "element")) {
                    // The entry is still a local that will be moved into the timeline, so the
                    // callback keeps its future position instead of a pointer. With two entries
                    // loaded the index is 2, which is where push_back puts this one before
                    // references are resolved.
                    const size_t index = s_.timeline.size();
                    reference(*element, at(apath, "element"), [this, index](uint64_t id) { s_.timeline[index].element = id; });
                }
            } else {
                // Without this test a pid next to "action" would pass checkKeys and then be
                // ignored.
                if (find(*after, "pid")) fail(at(apath, "pid"), "\"pid\" goes with \"input\"");
                entry.trigger = TimelineEntry::Trigger::afterAction;
                auto* action = find(*after, "action");
                if (!action) fail(apath, "expected \"action\" (and optionally \"element\"), \"input\" or \"openURL\"");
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
        // Must come after everything that can queue a reference for this entry, since those
        // callbacks counted on the size before this push.
        s_.timeline.push_back(std::move(entry));
    }
}

}  // namespace corvane::simulated
