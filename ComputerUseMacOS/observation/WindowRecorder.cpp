#include "ComputerUseMacOS/observation/WindowRecorder.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "ComputerUseMacOS/accessibility/AccessibilityMessaging.hpp"
#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"
#include "ComputerUseMacOS/observation/AXSnapshotReader.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"

namespace corvane::observation {
namespace {

using Attribute = AXSnapshotReader::Attribute;
using Json = nlohmann::json;

/// Deeper than any observation walks (it stops at 64 levels), shallow enough that writing the scene stays a
/// bounded recursion.
constexpr size_t maxRecordedDepth = 256;

/// Walk attributes the simulated desktop works out from the scene's structure rather than from stored values:
/// they are written as children, rows and frames.
constexpr std::array<Attribute, 4> structuralAttributes = {Attribute::children, Attribute::rows, Attribute::position,
                                                           Attribute::size};

/// Attributes the actions and the text verification read besides the walk's, asked of every element in one
/// batch. AXFocused is left out: a replay works it out from the application's focused element.
const AttributeList& actionAttributes() {
    static const AttributeList list({"AXMinValue", "AXMaxValue", "AXNumberOfCharacters", "AXHidden", "AXMinimized",
                                     "AXIdentifier", "AXHelp", "AXValueDescription"});
    return list;
}

/// The same with the selection, for the fields text is typed into: the selection of every label would cost a
/// call of its own on the native desktop (its subtree read leaves selections out), a third of a recording's time
/// on a window of labels, and nothing reads it there.
const AttributeList& textEntryAttributes() {
    static const AttributeList list([] {
        std::vector<std::string> names = actionAttributes().names();
        names.emplace_back("AXSelectedTextRange");
        return names;
    }());
    return list;
}

bool isTextEntryRole(const std::optional<std::string>& role) {
    return role == "AXTextField" || role == "AXTextArea" || role == "AXSearchField" || role == "AXComboBox";
}

/// The attributes besides AXValue whose settable flag is written (AXValue's is asked as the walk asks it).
constexpr std::array<std::string_view, 8> settableProbes = {"AXFocused",  "AXSelectedTextRange", "AXSelected",
                                                            "AXExpanded", "AXPosition",          "AXSize",
                                                            "AXMinimized", "AXMain"};

ProviderError windowChanged() {
    return ProviderError::coded("window_not_found",
                                "the window changed or closed while it was being recorded; record it again");
}

bool isSecretRole(const std::optional<std::string>& subrole) { return subrole == "AXSecureTextField"; }

struct RecordedElement {
    AXElement element;
    std::string id;
    size_t depth = 0;
    std::vector<std::pair<std::string, AttributeAnswer>> attributes;  ///< in the order written
    std::vector<AXElement> children;
    std::optional<std::vector<AXElement>> rows;
    std::optional<CGRect> frame;
    std::vector<std::string> actions;
    std::vector<std::string> settable;
    bool secret = false;
};

class TreeRecorder {
public:
    TreeRecorder(Platform& platform, const AppDescriptor& app)
        : ax_(platform.accessibility), clock_(platform.clock), app_(app),
          reader_(platform.accessibility, platform.clock, AXSnapshotReader::Reads::batched) {}

    std::vector<RecordedElement> read(const AXElement& window, std::vector<std::string>& notes) {
        std::vector<RecordedElement> order;
        struct Pending {
            AXElement element;
            size_t depth;
            std::string parent;
        };
        std::vector<Pending> stack{{window, 0, ""}};
        bool cut = false;
        while (!stack.empty()) {
            Pending pending = std::move(stack.back());
            stack.pop_back();
            const AXElement& element = pending.element;
            const size_t depth = pending.depth;
            if (ids_.count(element)) continue;  // an element listed twice, or a cycle: kept where first met
            if (order.size() >= maxRecordedElements || depth > maxRecordedDepth) {
                cut = true;
                continue;
            }
            RecordedElement recorded = readElement(element, depth, order.empty());
            ids_.emplace(element, recorded.id);
            parents_.emplace(recorded.id, pending.parent);
            for (auto it = recorded.children.rbegin(); it != recorded.children.rend(); ++it) {
                stack.push_back({*it, depth + 1, recorded.id});
            }
            order.push_back(std::move(recorded));
        }
        if (cut) {
            notes.push_back("the window has more than " + std::to_string(maxRecordedElements) +
                            " elements or more than " + std::to_string(maxRecordedDepth) +
                            " levels; the rest was not recorded");
        }
        return order;
    }

    const std::unordered_map<AXElement, std::string, AXElementHash>& ids() const { return ids_; }
    /// The id of the element whose children listed `id` when it was read ("" for the window).
    const std::string& parentOf(const std::string& id) const { return parents_.at(id); }

private:
    template <typename Call>
    AXError guarded(Call&& call) {
        const AXError error = AccessibilityMessaging::timedCall(clock_, unanswered_, std::forward<Call>(call));
        if (unanswered_) AccessibilityMessaging::throwAppNotResponding(app_.name);
        return error;
    }

    RecordedElement readElement(const AXElement& element, size_t depth, bool isWindow) {
        RecordedElement recorded;
        recorded.element = element;
        recorded.depth = depth;
        recorded.id = isWindow ? "w" : "e" + std::to_string(ids_.size());
        AXSnapshotReader::ElementCache& entry = reader_.cache(element);
        const std::optional<std::string> role = reader_.string(entry, Attribute::role);
        if (reader_.appStoppedResponding()) AccessibilityMessaging::throwAppNotResponding(app_.name);
        if (reader_.readFailed()) throw windowChanged();
        const std::optional<std::string> subrole = reader_.string(entry, Attribute::subrole);
        recorded.secret = isSecretRole(subrole) || (role && reader_.isSecureTextElement(entry, *role));
        // A frame the scene can draw and hit; anything else the toolkit reports (a size of -1 by -1 for "none",
        // a position without a size) is kept as the values read.
        recorded.frame = reader_.absoluteFrame(entry);
        if (recorded.frame && !(recorded.frame->width() >= 0 && recorded.frame->height() >= 0)) recorded.frame.reset();
        for (size_t i = 0; i < AXSnapshotReader::attributeCount; ++i) {
            const auto attribute = static_cast<Attribute>(i);
            const bool isFrame = attribute == Attribute::position || attribute == Attribute::size;
            if (std::find(structuralAttributes.begin(), structuralAttributes.end(), attribute) !=
                    structuralAttributes.end() &&
                !(isFrame && !recorded.frame)) {
                continue;
            }
            const AttributeAnswer& answer = entry.values[i];
            const std::string name(AXSnapshotReader::attributeNames[i]);
            if (entry.found & (1u << i)) recorded.attributes.emplace_back(name, answer);
            else if (answer.error == AXError::noValue) recorded.attributes.emplace_back(name, AttributeAnswer{});
        }
        if (auto children = reader_.elements(entry, Attribute::children)) recorded.children = std::move(*children);
        if (const AXValue* rows = reader_.value(entry, Attribute::rows)) {
            if (const auto* items = rows->get<AXValue::Array>()) {
                std::vector<AXElement> listed;
                for (const AXValue& item : *items)
                    if (const AXElement* row = item.get<AXElement>()) listed.push_back(*row);
                recorded.rows = std::move(listed);
            }
        }

        std::vector<AttributeAnswer> extra;
        const AttributeList& extraNames = isTextEntryRole(role) ? textEntryAttributes() : actionAttributes();
        const AXError extraRead = guarded([&] { return ax_.copyListedAttributeValues(element, extraNames, extra); });
        if (extraRead == AXError::invalidUIElement) throw windowChanged();
        if (extraRead == AXError::success && extra.size() == extraNames.names().size()) {
            for (size_t i = 0; i < extra.size(); ++i) {
                if (extra[i].error == AXError::success || extra[i].error == AXError::noValue) {
                    recorded.attributes.emplace_back(extraNames.names()[i], std::move(extra[i]));
                }
            }
        }

        if (role) {
            std::vector<std::string> traits = reader_.traitsFor(entry, *role);
            if (std::find(traits.begin(), traits.end(), "settable") != traits.end()) {
                recorded.settable.emplace_back("AXValue");
            }
        }
        recorded.actions = reader_.actions(entry);
        for (std::string_view name : settableProbes) {
            bool settable = false;
            if (guarded([&] { return ax_.isAttributeSettable(element, std::string(name), settable); }) ==
                    AXError::success &&
                settable) {
                recorded.settable.emplace_back(name);
            }
        }
        if (reader_.appStoppedResponding()) AccessibilityMessaging::throwAppNotResponding(app_.name);
        return recorded;
    }

    Accessibility& ax_;
    Clock& clock_;
    const AppDescriptor& app_;
    AXSnapshotReader reader_;
    bool unanswered_ = false;
    std::unordered_map<AXElement, std::string, AXElementHash> ids_;
    std::unordered_map<std::string, std::string> parents_;
};

using ElementIds = std::unordered_map<AXElement, std::string, AXElementHash>;

/// A value as the scene format writes it; none for an element outside the recording (or an array holding one).
std::optional<Json> sceneValue(const AXValue& value, const ElementIds& ids, int depth = 0) {
    if (depth > 16) return std::nullopt;
    return std::visit(
        [&](const auto& v) -> std::optional<Json> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) return Json(validUtf8(v));
            else if constexpr (std::is_same_v<T, AXURL>) return Json{{"url", validUtf8(v.absoluteString)}};
            else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int64_t>) return Json(v);
            else if constexpr (std::is_same_v<T, double>) {
                if (!std::isfinite(v)) return std::nullopt;
                return Json(v);
            } else if constexpr (std::is_same_v<T, CGPoint>) return Json{{"point", {v.x, v.y}}};
            else if constexpr (std::is_same_v<T, CGSize>) return Json{{"size", {v.width, v.height}}};
            else if constexpr (std::is_same_v<T, AXRange>) return Json{{"range", {v.location, v.length}}};
            else if constexpr (std::is_same_v<T, AXElement>) {
                auto found = ids.find(v);
                if (found == ids.end()) return std::nullopt;
                return Json{{"element", found->second}};
            } else if constexpr (std::is_same_v<T, AXValue::Array>) {
                Json items = Json::array();
                for (const AXValue& item : v) {
                    std::optional<Json> written = sceneValue(item, ids, depth + 1);
                    if (!written) return std::nullopt;
                    items.push_back(std::move(*written));
                }
                return items;
            } else {
                return Json{{"other", validUtf8(v.typeName)}};
            }
        },
        value.storage);
}

Json rectJson(const CGRect& r) { return Json::array({r.minX(), r.minY(), r.width(), r.height()}); }

Json elementJson(const RecordedElement& e, const ElementIds& ids, std::vector<std::string>& notes) {
    Json j;
    j["id"] = e.id;
    Json attributes = Json::object();
    if (e.frame) j["frame"] = rectJson(*e.frame);
    for (const auto& [name, answer] : e.attributes) {
        if (e.secret && (name == "AXValue" || name == "AXNumberOfCharacters" || name == "AXSelectedTextRange" ||
                         name == "AXValueDescription")) {
            continue;
        }
        if (answer.error != AXError::success) {
            attributes[name] = nullptr;
            continue;
        }
        if (std::optional<Json> value = sceneValue(answer.value, ids)) {
            attributes[name] = std::move(*value);
        } else {
            notes.push_back(e.id + " " + name + ": a value that leaves the window was not recorded");
        }
    }
    // A secret field keeps its kind of value, never its text.
    if (e.secret) attributes["AXValue"] = "";
    j["attributes"] = std::move(attributes);
    j["actions"] = e.actions;
    j["settable"] = e.settable;
    if (e.rows) {
        Json rows = Json::array();
        bool complete = true;
        for (const AXElement& row : *e.rows) {
            auto found = ids.find(row);
            if (found == ids.end()) complete = false;
            else rows.push_back(found->second);
        }
        if (complete) j["rows"] = std::move(rows);
        else notes.push_back(e.id + " AXRows: rows outside the window's children were not recorded");
    }
    return j;
}

Json windowListEntry(WindowServer& windowServer, const Snapshot& observed) {
    Json entry{{"number", observed.windowId}, {"owner", observed.app.pid}, {"layer", observed.windowLayer},
                {"bounds", rectJson(observed.windowBounds)}};
    const std::optional<std::vector<WindowInfo>> windows =
        windowServer.copyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
    if (!windows) return entry;
    for (const WindowInfo& info : *windows) {
        if (!info.is_object()) continue;
        auto number = info.find("kCGWindowNumber");
        if (number == info.end() || !number->is_number_integer() || number->get<int64_t>() != observed.windowId) continue;
        auto text = [&](const char* key, const char* as) {
            if (auto it = info.find(key); it != info.end() && it->is_string()) entry[as] = validUtf8(it->get<std::string>());
        };
        text("kCGWindowOwnerName", "ownerName");
        text("kCGWindowName", "name");
        if (auto it = info.find("kCGWindowAlpha"); it != info.end() && it->is_number()) entry["alpha"] = it->get<double>();
        if (auto it = info.find("kCGWindowSharingState"); it != info.end() && it->is_number_integer()) {
            entry["sharingState"] = std::clamp<int64_t>(it->get<int64_t>(), 0, 2);
        }
        break;
    }
    return entry;
}

}  // namespace

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    for (int32_t at = 0; at < length;) {
        const int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) out += "\xEF\xBF\xBD";
        else out.append(text.data() + start, static_cast<size_t>(at - start));
    }
    return out;
}

WindowRecording recordWindowTree(Platform& platform, const AppDescriptor& app, const Snapshot& observed) {
    WindowRecording recording;
    TreeRecorder recorder(platform, app);
    const std::vector<RecordedElement> elements = recorder.read(observed.windowElement, recording.notes);
    recording.elementCount = elements.size();

    // Children are nested in the object of the parent they were read under and named by id under any other
    // parent (an element shared by two containers). Elements are written from the last read to the first, so each
    // object is complete before it moves into its parent.
    std::unordered_map<std::string, Json> written;
    for (size_t i = elements.size(); i-- > 0;) {
        const RecordedElement& e = elements[i];
        Json j = elementJson(e, recorder.ids(), recording.notes);
        Json children = Json::array();
        for (const AXElement& child : e.children) {
            auto id = recorder.ids().find(child);
            if (id == recorder.ids().end()) continue;  // beyond the element limit
            auto node = written.find(id->second);
            if (node != written.end() && recorder.parentOf(id->second) == e.id) {
                children.push_back(std::move(node->second));
                written.erase(node);
            } else {
                children.push_back(id->second);
            }
        }
        if (!children.empty()) j["children"] = std::move(children);
        written[e.id] = std::move(j);
    }
    Json window = std::move(written["w"]);
    window["windowNumber"] = observed.windowId;

    Json application{{"pid", app.pid}, {"name", validUtf8(app.name)}};
    application["bundleId"] = app.bundleId ? Json(validUtf8(*app.bundleId)) : Json(nullptr);
    if (app.app.isActive) application["active"] = true;
    application["focusedWindow"] = "w";
    {
        AXValue focused;
        bool unanswered = false;
        const AXError error = AccessibilityMessaging::timedCall(platform.clock, unanswered, [&] {
            return platform.accessibility.copyAttributeValue(AXElement::application(app.pid), "AXFocusedUIElement",
                                                             focused);
        });
        if (error == AXError::success) {
            if (const AXElement* element = focused.get<AXElement>()) {
                if (auto found = recorder.ids().find(*element); found != recorder.ids().end() && found->second != "w") {
                    application["focusedElement"] = found->second;
                }
            }
        }
    }
    application["windows"] = Json::array({std::move(window)});

    Json screens = Json::array();
    for (const Screen& screen : platform.capture.screens()) {
        screens.push_back({{"frame", rectJson(screen.frame)},
                           {"visibleFrame", rectJson(screen.visibleFrame)},
                           {"backingScaleFactor", std::clamp(screen.backingScaleFactor, 0.25, 8.0)},
                           {"displayNumber", screen.displayNumber}});
    }
    recording.scene = Json::object();
    if (!screens.empty()) recording.scene["screens"] = std::move(screens);
    recording.scene["applications"] = Json::array({std::move(application)});
    recording.scene["windowList"] = Json::array({windowListEntry(platform.windowServer, observed)});
    recording.ids = recorder.ids();
    return recording;
}

}  // namespace corvane::observation
