#include "ComputerUseClient/RecordingSession.hpp"

#include <algorithm>
#include <set>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "ComputerUseClient/ClientCommand.hpp"

namespace corvane::client {
namespace {

using Json = nlohmann::json;

/// Requests that only look: everything else is an action whose changes are recorded.
const std::set<std::string>& lookingMethods() {
    static const std::set<std::string> methods{"getAppState", "listApps", "listWindows", "recordWindow"};
    return methods;
}

/// Above this many pairs of children, two lists are aligned by position instead of by their longest common run.
constexpr size_t alignmentLimit = 1'000'000;

const Json& windowOf(const Json& scene) { return scene.at("applications").at(0).at("windows").at(0); }

std::string text(const Json& attributes, const char* name) {
    auto it = attributes.find(name);
    return it != attributes.end() && it->is_string() ? it->get<std::string>() : std::string();
}

/// What identifies an element across two recordings: the attributes an action rarely changes.
std::string signature(const Json& element) {
    const Json& attributes = element.value("attributes", Json::object());
    return text(attributes, "AXRole") + '\x1f' + text(attributes, "AXSubrole") + '\x1f' + text(attributes, "AXTitle") +
           '\x1f' + text(attributes, "AXDescription") + '\x1f' + text(attributes, "AXIdentifier");
}

std::vector<const Json*> childObjects(const Json& element) {
    std::vector<const Json*> objects;
    if (auto it = element.find("children"); it != element.end() && it->is_array()) {
        for (const Json& child : *it)
            if (child.is_object()) objects.push_back(&child);
    }
    return objects;
}

/// Pairs (i, j) of `before` and `after` children in order: the longest run of equal signatures, or the positions
/// both lists have when they are too long to align.
std::vector<std::pair<size_t, size_t>> align(const std::vector<const Json*>& before, const std::vector<const Json*>& after) {
    std::vector<std::pair<size_t, size_t>> pairs;
    const size_t n = before.size(), m = after.size();
    std::vector<std::string> b(n), a(m);
    for (size_t i = 0; i < n; ++i) b[i] = signature(*before[i]);
    for (size_t j = 0; j < m; ++j) a[j] = signature(*after[j]);
    if (b == a || n * m > alignmentLimit) {
        for (size_t i = 0; i < std::min(n, m); ++i) pairs.emplace_back(i, i);
        return pairs;
    }
    std::vector<std::vector<uint32_t>> run(n + 1, std::vector<uint32_t>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            run[i][j] = b[i] == a[j] ? run[i + 1][j + 1] + 1 : std::max(run[i + 1][j], run[i][j + 1]);
    for (size_t i = 0, j = 0; i < n && j < m;) {
        if (b[i] == a[j]) pairs.emplace_back(i++, j++);
        else if (run[i + 1][j] >= run[i][j + 1]) ++i;
        else ++j;
    }
    return pairs;
}

/// Two recordings of one window compared: which element of `after` is which of `before`, and the effects that
/// make the one into the other.
class WindowDiff {
public:
    WindowDiff(std::string prefix, std::vector<std::string>& notes) : prefix_(std::move(prefix)), notes_(notes) {}

    Json effects(const Json& before, const Json& after) {
        match(before, after);
        Json effects = Json::array();
        for (const std::string& id : removed_) effects.push_back({{"remove", id}});
        for (const Added& added : added_) {
            effects.push_back({{"add", renamed(*added.element)}, {"to", added.parent}, {"index", added.index}});
        }
        for (const auto& [b, a] : pairs_) changes(*b, *a, effects);
        return effects;
    }

    /// The id in `before` of an element of `after` (a new one's id for an added element).
    std::string idOf(const std::string& afterId) const {
        auto it = beforeIds_.find(afterId);
        return it != beforeIds_.end() ? it->second : prefix_ + afterId;
    }

    /// `element` of `after` with the ids of `before`, as the window reads now.
    Json renamed(const Json& element) const {
        Json copy = element;
        copy["id"] = idOf(element.value("id", ""));
        if (auto it = copy.find("attributes"); it != copy.end() && it->is_object()) {
            for (auto& [name, value] : it->items()) value = renamedValue(value);
        }
        if (auto it = copy.find("rows"); it != copy.end() && it->is_array()) {
            for (Json& row : *it)
                if (row.is_string()) row = idOf(row.get<std::string>());
        }
        if (auto it = copy.find("children"); it != copy.end() && it->is_array()) {
            for (Json& child : *it) child = child.is_string() ? Json(idOf(child.get<std::string>())) : renamed(child);
        }
        return copy;
    }

private:
    struct Added {
        std::string parent;
        size_t index;
        const Json* element;
    };

    void match(const Json& before, const Json& after) {
        pairs_.emplace_back(&before, &after);
        beforeIds_[after.value("id", "")] = before.value("id", "");
        const std::vector<const Json*> b = childObjects(before), a = childObjects(after);
        const std::vector<std::pair<size_t, size_t>> pairs = align(b, a);
        std::vector<bool> keptBefore(b.size(), false), keptAfter(a.size(), false);
        for (const auto& [i, j] : pairs) {
            keptBefore[i] = keptAfter[j] = true;
            match(*b[i], *a[j]);
        }
        for (size_t i = 0; i < b.size(); ++i)
            if (!keptBefore[i]) removed_.push_back(b[i]->value("id", ""));
        // The index among all the parent's children after the change, so that inserting in this order ends in it.
        const Json children = after.value("children", Json::array());
        for (size_t at = 0, j = 0; at < children.size() && j < a.size(); ++at) {
            if (!children[at].is_object()) continue;
            if (!keptAfter[j]) added_.push_back({before.value("id", ""), at, a[j]});
            ++j;
        }
    }

    Json renamedValue(const Json& value) const {
        if (value.is_object() && value.size() == 1 && value.contains("element") && value["element"].is_string()) {
            return {{"element", idOf(value["element"].get<std::string>())}};
        }
        if (value.is_array()) {
            Json items = Json::array();
            for (const Json& item : value) items.push_back(renamedValue(item));
            return items;
        }
        return value;
    }

    static bool holdsElement(const Json& value) {
        if (value.is_object()) return value.contains("element");
        if (value.is_array()) return std::any_of(value.begin(), value.end(), holdsElement);
        return false;
    }

    void changes(const Json& before, const Json& after, Json& effects) {
        const std::string id = before.value("id", "");
        const Json& was = before.value("attributes", Json::object());
        const Json& now = after.value("attributes", Json::object());
        for (const auto& [name, value] : now.items()) {
            if (was.contains(name) && was[name] == value) continue;
            if (value.is_array() && holdsElement(value)) {
                notes_.push_back(id + " " + name + ": a list of elements cannot be set by an effect");
                continue;
            }
            effects.push_back({{"set", name}, {"value", renamedValue(value)}, {"element", id}});
        }
        for (const auto& [name, value] : was.items()) {
            if (!now.contains(name)) notes_.push_back(id + " " + name + ": an attribute that went away cannot be removed");
        }
        if (after.contains("frame") && before.value("frame", Json()) != after["frame"]) {
            effects.push_back({{"move", id}, {"frame", after["frame"]}});
        }
        if (before.value("actions", Json::array()) != after.value("actions", Json::array())) {
            effects.push_back({{"setActions", after.value("actions", Json::array())}, {"element", id}});
        }
        if (before.value("settable", Json::array()) != after.value("settable", Json::array())) {
            notes_.push_back(id + ": which attributes can be written changed, which no effect expresses");
        }
    }

    std::string prefix_;
    std::vector<std::string>& notes_;
    std::unordered_map<std::string, std::string> beforeIds_;
    std::vector<std::pair<const Json*, const Json*>> pairs_;
    std::vector<std::string> removed_;
    std::vector<Added> added_;
};

/// The element with that id anywhere in `json` (in a window's tree or inside an effect that adds it).
Json* findElement(Json& json, const std::string& id) {
    if (json.is_object()) {
        if (json.contains("attributes") && json.value("id", "") == id) return &json;
        for (auto& [key, value] : json.items())
            if (Json* found = findElement(value, id)) return found;
    } else if (json.is_array()) {
        for (Json& item : json)
            if (Json* found = findElement(item, id)) return found;
    }
    return nullptr;
}

/// A response as both desktops can answer it: without what an observation adds to it.
std::string verdict(const Json& response) {
    if (response.value("ok", false) != true) {
        const Json error = response.value("error", Json::object());
        return error.value("code", std::string("error")) + ": " + error.value("message", std::string());
    }
    Json result = response.value("result", Json::object());
    if (result.is_object()) {
        for (const char* observed : {"snapshot", "screenshot", "screenshotStatus"}) result.erase(observed);
    }
    return result.dump();
}

bool windowGone(const Json& response) {
    const std::string code = response.value("error", Json::object()).value("code", std::string());
    return code == "window_not_found" || code == "app_not_found";
}

/// The handler of the acted element that a replay of this request runs; empty when the request runs none.
std::string handlerFor(const std::string& method, const Json& params, const Json& response, const Json* element) {
    if (method == "performSecondaryAction") return params.value("action", std::string());
    if (method == "setValue") return "write AXValue";
    if (method != "click") return "";
    const Json action = response.value("result", Json::object()).value("action", Json::object());
    if (action.value("path", std::string()) == "accessibility" && action.value("actionName", Json()).is_string()) {
        return action["actionName"].get<std::string>();
    }
    // A click whose answer names no action (it failed, as one that closes its window does once the window is
    // gone) was the first of these the element performs, as the provider picks it.
    if (response.value("ok", false) != true && element && params.value("mouseButton", std::string("left")) == "left") {
        const Json actions = element->value("actions", Json::array());
        for (const char* name : {"AXPress", "AXConfirm", "AXOpen"}) {
            if (std::find(actions.begin(), actions.end(), name) != actions.end()) return name;
        }
    }
    return "click";
}

/// Where two trees after a request part: ": <line> instead of <line>", or nothing when a window is missing.
std::string firstDifference(const Json& replayed, const Json& recorded) {
    if (!replayed.is_string()) return ": the window is gone";
    if (!recorded.is_string()) return ": the window stays open";
    std::istringstream a(replayed.get<std::string>()), b(recorded.get<std::string>());
    std::string left, right;
    while (true) {
        const bool moreLeft = static_cast<bool>(std::getline(a, left));
        const bool moreRight = static_cast<bool>(std::getline(b, right));
        if (!moreLeft && !moreRight) return "";
        if (!moreLeft) left = "(nothing)";
        if (!moreRight) right = "(nothing)";
        if (left != right) return ": '" + left + "' instead of '" + right + "'";
    }
}

std::string describe(size_t step, const Json& request) {
    return "request " + std::to_string(step + 1) + " (" + request.value("method", std::string()) + ")";
}

}  // namespace

Json windowEffects(const Json& before, const Json& after, const std::string& prefix, std::vector<std::string>& notes) {
    WindowDiff diff(prefix, notes);
    return diff.effects(windowOf(before), windowOf(after));
}

SessionRecording recordSession(const ProviderCall& call, const Json& target, const std::vector<Json>& requests) {
    SessionRecording session;
    Json window = {{"app", target.at("app")}, {"noScreenshot", true}};
    const Json first = call("recordWindow", target);
    if (first.value("ok", false) != true) {
        throw ClientUsageError("the window cannot be recorded: " + verdict(first));
    }
    session.result = first["result"];
    window["windowId"] = session.result.value("windowId", 0);
    Json& scene = session.result["scene"];
    // The window as it reads now, with the scene's ids.
    Json state = windowOf(scene);
    Json focused = scene["applications"][0].value("focusedElement", Json());
    bool closed = false;

    for (size_t step = 0; step < requests.size(); ++step) {
        const Json& request = requests[step];
        const std::string method = request.value("method", std::string());
        const Json params = request.value("params", Json::object());
        Json record = {{"method", method}, {"params", params}};
        if (lookingMethods().count(method) || closed) {
            record["verdict"] = verdict(call(method, params));
            session.steps.push_back(std::move(record));
            continue;
        }
        const std::string what = describe(step, request);
        const Json before = call("recordWindow", window);
        std::string acted;
        if (before.value("ok", false) == true) {
            std::vector<std::string> drift;
            WindowDiff toBefore("", drift);
            if (!toBefore.effects(state, windowOf(before["result"]["scene"])).empty() || !drift.empty()) {
                session.unreproduced.push_back(what + ": the window changed by itself before it");
            }
            if (params.contains("elementIndex")) {
                const Json& ids = before["result"].value("elementIds", Json::object());
                const std::string index = params["elementIndex"].dump();
                if (ids.contains(index)) acted = toBefore.idOf(ids[index].get<std::string>());
            }
        }
        const Json response = call(method, params);
        record["verdict"] = verdict(response);
        const Json after = call("recordWindow", window);

        Json effects = Json::array();
        std::vector<std::string> notes;
        if (after.value("ok", false) == true) {
            const Json& afterScene = after["result"]["scene"];
            WindowDiff diff("s" + std::to_string(step + 1) + ".", notes);
            effects = diff.effects(state, windowOf(afterScene));
            const Json nowFocused = afterScene["applications"][0].value("focusedElement", Json());
            if (nowFocused.is_string() && diff.idOf(nowFocused.get<std::string>()) != focused) {
                focused = diff.idOf(nowFocused.get<std::string>());
                effects.push_back({{"focus", focused}});
            } else if (!nowFocused.is_string() && focused.is_string()) {
                focused = nullptr;
                effects.push_back({{"focus", "w"}});
            }
            state = diff.renamed(windowOf(afterScene));
            record["treeAfter"] = after["result"].value("treeText", std::string());
        } else if (windowGone(after)) {
            effects.push_back({{"close", true}});
            record["treeAfter"] = nullptr;
            closed = true;
        } else {
            session.unreproduced.push_back(what + ": the window could not be recorded after it: " + verdict(after));
            record["treeAfter"] = nullptr;
        }
        for (const std::string& note : notes) session.unreproduced.push_back(what + ": " + note);

        Json* element = acted.empty() ? nullptr : findElement(scene, acted);
        const std::string handler = handlerFor(method, params, response, element);
        if (handler.empty()) {
            // Typed text and keys are answered by the desktop's own rules; the replay shows whether those rules
            // make the same changes.
        } else if (!element) {
            session.unreproduced.push_back(what + ": it names no element of the window's last observation by "
                                                  "elementIndex, so its changes belong to no element");
        } else {
            if (handler == "write AXValue") {
                // The written value itself is kept by the desktop's rules; the handler holds only what else changed,
                // so a later write of another value is not turned into the recorded one.
                Json others = Json::array();
                for (const Json& effect : effects) {
                    if (!(effect.value("set", "") == "AXValue" && effect.value("element", "") == acted)) {
                        others.push_back(effect);
                    }
                }
                effects = std::move(others);
            }
            Json* on = element->contains("on") ? &(*element)["on"] : nullptr;
            if (handler == "write AXValue" && effects.empty()) {
                // Nothing else changed: the rules answer the write alone.
            } else if (on && on->contains(handler) && (*on)[handler] != effects) {
                session.unreproduced.push_back(what + ": " + acted + " already answers " + handler +
                                               " with the changes of an earlier request; those are kept");
            } else {
                (*element)["on"][handler] = effects;
            }
        }
        session.steps.push_back(std::move(record));
    }
    return session;
}

std::vector<std::string> replayDifferences(const ProviderCall& replay, const SessionRecording& session) {
    std::vector<std::string> differences;
    // The replay keeps the recorded process id, whatever name the session gave the application.
    const Json pid = session.result["scene"]["applications"][0].value("pid", 0);
    const Json window = {
        {"app", "pid:" + pid.dump()}, {"windowId", session.result.value("windowId", 0)}, {"noScreenshot", true}};
    replay("recordWindow", window);
    for (size_t i = 0; i < session.steps.size(); ++i) {
        const Json& step = session.steps[i];
        const std::string method = step["method"];
        const std::string what = describe(i, step);
        const bool acts = step.contains("treeAfter");
        if (acts) replay("recordWindow", window);
        const std::string answered = verdict(replay(method, step["params"]));
        if (answered != step["verdict"].get<std::string>()) {
            differences.push_back(what + " is answered otherwise: " + answered + " instead of " +
                                  step["verdict"].get<std::string>());
        }
        if (!acts) continue;
        const Json after = replay("recordWindow", window);
        const Json tree = after.value("ok", false) == true ? Json(after["result"].value("treeText", std::string()))
                                                           : Json(nullptr);
        if (tree != step["treeAfter"]) {
            differences.push_back(what + " leaves the window otherwise than it was recorded" +
                                  firstDifference(tree, step["treeAfter"]));
        }
    }
    return differences;
}

std::vector<Json> readSessionScript(const std::string& text) {
    std::vector<Json> requests;
    std::istringstream lines(text);
    std::string line;
    for (size_t number = 1; std::getline(lines, line); ++number) {
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        Json request = Json::parse(line, nullptr, false);
        if (!request.is_object() || !request.contains("method") || !request["method"].is_string() ||
            (request.contains("params") && !request["params"].is_object())) {
            throw ClientUsageError("script line " + std::to_string(number) +
                                   ": expected {\"method\": NAME, \"params\": {...}}");
        }
        requests.push_back(std::move(request));
    }
    return requests;
}

}  // namespace corvane::client
