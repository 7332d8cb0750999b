#include "ComputerUseMacOS/platform/native/AtspiObjectReads.hpp"

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <string_view>
#include <utility>

#include "ComputerUseMacOS/platform/native/AtspiMapping.hpp"
#include "ComputerUseMacOS/platform/native/AtspiTextConversion.hpp"
#include "ComputerUseMacOS/platform/native/NativeReferences.hpp"

namespace corvane {
namespace {

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
/// Where a bridge keeps its application object (with the Application interface that names the toolkit).
constexpr const char* applicationPath = "/org/a11y/atspi/accessible/root";

/// Roles that decide whether an object's text is shown or redacted: an entry becomes a password entry when it
/// starts hiding its text. They are asked on every read rather than taken from an earlier one, so that a missed
/// announcement cannot show a secret.
bool decidesSecrecy(uint32_t role) {
    return role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PASSWORD_TEXT || role == ATSPI_ROLE_ENTRY;
}

/// How many children a container must have for its list to be kept between reads: listing fewer costs the
/// toolkit next to nothing, and a kept list could miss a reorder within the frame that lays it out.
constexpr size_t keptChildrenMinimum = 64;
/// How long a kept list is used at most: a reorder among children that are not on the screen shows in no place.
constexpr auto keptChildrenLifetime = std::chrono::seconds(2);

/// Whether the children that were read and are on the screen lie one after another in the order of `children`,
/// by rows (top to bottom, then left to right) or by columns: what a box, a list or a grid shows. A toolkit may
/// reorder children without announcing it, and their places then give it away. Children that went away fail the
/// test; those without a place (scrolled out of view, hidden) tell nothing.
bool inScreenOrder(const std::vector<std::string>& children,
                   const std::unordered_map<std::string, AtspiObjectRecord>& read) {
    bool byRows = true, byColumns = true;
    const std::array<int32_t, 4>* previous = nullptr;
    for (const std::string& child : children) {
        const auto found = read.find(child);
        if (found == read.end()) continue;  // past the read's limit
        const AtspiObjectRecord& record = found->second;
        if (record.gone) return false;
        if (!record.extents || (*record.extents)[0] == INT32_MIN || (*record.extents)[1] == INT32_MIN) continue;
        if (previous) {
            const auto [x, y, width, height] = *record.extents;
            const auto [px, py, pw, ph] = *previous;
            byRows &= py < y || (py == y && px <= x);
            byColumns &= px < x || (px == x && py <= y);
            if (!byRows && !byColumns) return false;
        }
        previous = &*record.extents;
    }
    return true;
}

/// What a reply answers; the object it belongs to is the record it was sent for.
enum class Call {
    role, state, interfaces, properties, name, description, childCount,  // an object's first calls
    children, extents, text, selections, selection, caret, valueCurrent, valueMinimum, valueMaximum, uri, actions,
    actionName, toolkit  // the rest, by interface; the application's toolkit
};

bool isFirstCall(Call kind) { return kind <= Call::childCount; }

/// A call's interface and method as the account of messages names them.
constexpr const char* callNames[] = {
    "Accessible.GetRole", "Accessible.GetState", "Accessible.GetInterfaces", "Properties.GetAll(Accessible)",
    "Properties.Get(Accessible.Name)", "Properties.Get(Accessible.Description)",
    "Properties.Get(Accessible.ChildCount)", "Accessible.GetChildren", "Component.GetExtents", "Text.GetText",
    "Text.GetNSelections", "Text.GetSelection", "Properties.Get(Text.CaretOffset)",
    "Properties.Get(Value.CurrentValue)", "Properties.Get(Value.MinimumValue)", "Properties.Get(Value.MaximumValue)",
    "Hyperlink.GetURI", "Action.GetActions", "Action.GetName", "Properties.Get(Application.ToolkitName)"};
static_assert(std::size(callNames) == AtspiObjectReads::callKinds &&
              static_cast<size_t>(Call::toolkit) + 1 == AtspiObjectReads::callKinds);

std::string stringAt(DBusMessageIter* iter) {
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_STRING && dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_OBJECT_PATH) {
        return {};
    }
    const char* text = nullptr;
    dbus_message_iter_get_basic(iter, &text);
    return text ? text : "";
}

int32_t intAt(DBusMessageIter* iter) {
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_INT32) return 0;
    dbus_int32_t number = 0;
    dbus_message_iter_get_basic(iter, &number);
    return number;
}

uint32_t uintAt(DBusMessageIter* iter) {
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_UINT32) return 0;
    dbus_uint32_t number = 0;
    dbus_message_iter_get_basic(iter, &number);
    return number;
}

std::optional<double> doubleAt(DBusMessageIter* iter) {
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_DOUBLE) return std::nullopt;
    double number = 0;
    dbus_message_iter_get_basic(iter, &number);
    return number;
}

/// The value inside the variant a `Properties.Get` answers (the iterator itself when it holds none).
DBusMessageIter* variantValue(DBusMessageIter* iter, DBusMessageIter* inside) {
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_VARIANT) return iter;
    dbus_message_iter_recurse(iter, inside);
    return inside;
}

/// Calls `each(key, valueIter)` for every entry of an a{sv} dictionary.
template <typename Each>
void forEachProperty(DBusMessageIter* dictionary, Each&& each) {
    if (dbus_message_iter_get_arg_type(dictionary) != DBUS_TYPE_ARRAY) return;
    DBusMessageIter entries;
    dbus_message_iter_recurse(dictionary, &entries);
    while (dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter entry, variant;
        dbus_message_iter_recurse(&entries, &entry);
        const std::string key = stringAt(&entry);
        dbus_message_iter_next(&entry);
        if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&entry, &variant);
            each(key, &variant);
        }
        dbus_message_iter_next(&entries);
    }
}

void readReply(DBusMessage* reply, Call kind, int32_t index, const std::string& ownBusName, AtspiObjectRecord& record) {
    DBusMessageIter iter, inside;
    if (!dbus_message_iter_init(reply, &iter)) return;
    switch (kind) {
    case Call::toolkit:
        break;  // the exchange's caller reads it
    case Call::name:
        record.name = stringAt(variantValue(&iter, &inside));
        break;
    case Call::description:
        record.description = stringAt(variantValue(&iter, &inside));
        break;
    case Call::childCount:
        record.childCount = intAt(variantValue(&iter, &inside));
        break;
    case Call::role:
        record.role = uintAt(&iter);
        record.roleRead = true;
        break;
    case Call::state: {
        if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) break;
        DBusMessageIter words;
        dbus_message_iter_recurse(&iter, &words);
        for (int shift = 0; shift < 64 && dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32; shift += 32) {
            record.states |= static_cast<uint64_t>(uintAt(&words)) << shift;
            dbus_message_iter_next(&words);
        }
        break;
    }
    case Call::interfaces: {
        if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) break;
        DBusMessageIter names;
        dbus_message_iter_recurse(&iter, &names);
        record.interfacesRead = true;
        for (; dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING; dbus_message_iter_next(&names)) {
            const std::string name = stringAt(&names);
            AtspiObjectRecord::Interfaces& has = record.interfaces;
            has.component |= name == "org.a11y.atspi.Component";
            has.text |= name == "org.a11y.atspi.Text";
            has.value |= name == "org.a11y.atspi.Value";
            has.hyperlink |= name == "org.a11y.atspi.Hyperlink";
            has.action |= name == "org.a11y.atspi.Action";
        }
        break;
    }
    case Call::properties:
        forEachProperty(&iter, [&](const std::string& key, DBusMessageIter* value) {
            if (key == "Name") record.name = stringAt(value);
            else if (key == "Description") record.description = stringAt(value);
            else if (key == "ChildCount") record.childCount = intAt(value);
        });
        break;
    case Call::children: {
        if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) break;
        DBusMessageIter references;
        dbus_message_iter_recurse(&iter, &references);
        for (; dbus_message_iter_get_arg_type(&references) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&references)) {
            DBusMessageIter reference;
            dbus_message_iter_recurse(&references, &reference);
            std::string busName = stringAt(&reference);
            dbus_message_iter_next(&reference);
            std::string path = stringAt(&reference);
            // A plug's content embedded by a socket lives in the plug's application, under that one's paths.
            if (busName.starts_with(':') && busName != ownBusName) {
                record.foreignChildren.emplace_back(std::move(busName), std::move(path));
            } else {
                record.children.push_back(std::move(path));
            }
        }
        record.childrenRead = true;
        break;
    }
    case Call::extents: {
        if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRUCT) break;
        DBusMessageIter box;
        dbus_message_iter_recurse(&iter, &box);
        std::array<int32_t, 4> extents{};
        for (int32_t& field : extents) {
            field = intAt(&box);
            dbus_message_iter_next(&box);
        }
        record.extents = extents;
        break;
    }
    case Call::text:
        if (!record.textState) record.textState.emplace();
        record.textState->text = stringAt(&iter);
        break;
    case Call::selections:
        if (!record.textState) record.textState.emplace();
        record.textState->selections = intAt(&iter);
        break;
    case Call::selection:
        if (!record.textState) record.textState.emplace();
        record.textState->selectionStart = intAt(&iter);
        dbus_message_iter_next(&iter);
        record.textState->selectionEnd = intAt(&iter);
        break;
    case Call::caret:
        if (!record.textState) record.textState.emplace();
        record.textState->caret = intAt(variantValue(&iter, &inside));
        break;
    case Call::valueCurrent:
        record.current = doubleAt(variantValue(&iter, &inside));
        break;
    case Call::valueMinimum:
        record.minimum = doubleAt(variantValue(&iter, &inside));
        break;
    case Call::valueMaximum:
        record.maximum = doubleAt(variantValue(&iter, &inside));
        break;
    case Call::actionName:
        if (index >= 0 && static_cast<size_t>(index) < record.actions.size()) {
            record.actions[static_cast<size_t>(index)] = stringAt(&iter);
        }
        break;
    case Call::uri:
        record.uri = stringAt(&iter);
        break;
    case Call::actions: {
        if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) break;
        DBusMessageIter actions;
        dbus_message_iter_recurse(&iter, &actions);
        for (; dbus_message_iter_get_arg_type(&actions) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&actions)) {
            DBusMessageIter action;
            dbus_message_iter_recurse(&actions, &action);
            record.actions.push_back(stringAt(&action));
        }
        break;
    }
    }
}

/// An object being read, and how many of its first calls (role, states, interfaces, name) are unanswered.
struct Node {
    std::string path;
    AtspiObjectRecord* record = nullptr;
    int firstCallsLeft = 0;
    bool keptChildren = false;  ///< its children came from an earlier read
};

/// A call in flight: whose answer it awaits and what it asks.
struct Pending {
    DBusPendingCall* call = nullptr;
    Node* node = nullptr;
    Call kind = Call::role;
    int32_t index = 0;  ///< which of a list it asks for (an action's name by its number)
    std::vector<Pending*>* answered = nullptr;  ///< where its completion is noted
};

/// What an object's record shows, made safe to pass on: valid UTF-8, no U+FFFC in names and texts (the embedded
/// children it stands for are elements of their own; offsets into the text move with it), no garbled action
/// names.
void makeShowable(AtspiObjectRecord& record) {
    record.name = AtspiTextConversion::shownText(record.name);
    record.description = AtspiTextConversion::shownText(record.description);
    if (record.textState) {
        AtspiObjectRecord::Text& text = *record.textState;
        text.selectionStart = AtspiTextConversion::shownOffset(text.text, text.selectionStart);
        text.selectionEnd = AtspiTextConversion::shownOffset(text.text, text.selectionEnd);
        text.caret = AtspiTextConversion::shownOffset(text.text, text.caret);
        text.text = AtspiTextConversion::shownText(text.text);
    }
    if (record.uri) *record.uri = AtspiTextConversion::validUtf8(*record.uri);
    std::erase_if(record.actions, [](const std::string& name) { return !AtspiMapping::wellFormedActionName(name); });
}

/// Calls in flight on one connection, answered as they come: the reader sends the next calls of an object as soon
/// as the answers they depend on are in, so the application always has calls to answer while the answers it
/// gave are read. Calls carry no timeout of their own (the library would keep one timer per call, in a list it
/// searches on every answer); the exchange keeps one: the application must answer something within it.
class Exchange {
public:
    Exchange(DBusConnection* bus, const std::string& busName, int timeout, uint64_t* sentByCall)
        : bus_(bus), busName_(busName), timeout_(timeout), sentByCall_(sentByCall) {}
    ~Exchange() {
        for (Pending& pending : pending_) {
            if (!pending.call) continue;
            dbus_pending_call_cancel(pending.call);
            dbus_pending_call_unref(pending.call);
        }
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    /// Sends a call with up to two arguments of the given D-Bus types (DBUS_TYPE_INVALID ends them).
    bool send(Node& node, Call kind, const char* interface, const char* method, int firstType = DBUS_TYPE_INVALID,
              const void* first = nullptr, int secondType = DBUS_TYPE_INVALID, const void* second = nullptr,
              int32_t index = 0) {
        const DBusMessageRef message(
            dbus_message_new_method_call(busName_.c_str(), node.path.c_str(), interface, method));
        if (!message) return false;
        if (firstType != DBUS_TYPE_INVALID) {
            dbus_message_append_args(message.get(), firstType, first, secondType, second, DBUS_TYPE_INVALID);
        }
        DBusPendingCall* call = nullptr;
        if (!dbus_connection_send_with_reply(bus_, message.get(), &call, DBUS_TIMEOUT_INFINITE) || !call) return false;
        ++sentByCall_[static_cast<size_t>(kind)];
        Pending& pending = pending_.emplace_back(Pending{call, &node, kind, index, &answered_});
        ++outstanding_;
        return dbus_pending_call_set_notify(call, &Exchange::completed, &pending, nullptr) != 0;
    }

    /// Hands every answer to `each(node, kind, index, reply)` as it comes (an error answer as null `reply` for a call
    /// whose failure only means that the object went away) until no call is outstanding; `each` may send more.
    /// The result is the first failure that ends the whole read: an application that answered nothing within the
    /// timeout or dropped the connection, or one that has gone.
    template <typename Each>
    AXError run(Each&& each) {
        auto lastAnswer = std::chrono::steady_clock::now();
        while (outstanding_ > 0) {
            while (dbus_connection_get_dispatch_status(bus_) == DBUS_DISPATCH_DATA_REMAINS) {
                dbus_connection_dispatch(bus_);
            }
            if (!answered_.empty()) {
                std::vector<Pending*> answered;
                answered.swap(answered_);
                for (Pending* pending : answered) {
                    if (AXError failed = take(*pending, each); failed != AXError::success) return failed;
                }
                lastAnswer = std::chrono::steady_clock::now();
                continue;
            }
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastAnswer);
            const int left = timeout_ - static_cast<int>(waited.count());
            if (left <= 0) return AXError::cannotComplete;
            if (!dbus_connection_read_write(bus_, left)) return AXError::cannotComplete;  // disconnected
        }
        return AXError::success;
    }

private:
    static void completed(DBusPendingCall*, void* data) {
        auto* pending = static_cast<Pending*>(data);
        pending->answered->push_back(pending);
    }

    template <typename Each>
    AXError take(Pending& pending, Each& each) {
        DBusMessage* reply = dbus_pending_call_steal_reply(pending.call);
        dbus_pending_call_unref(pending.call);
        pending.call = nullptr;
        --outstanding_;
        if (!reply) return AXError::cannotComplete;
        AXError result = AXError::success;
        if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
            const std::string_view name = dbus_message_get_error_name(reply);
            if (name == DBUS_ERROR_NO_REPLY || name == DBUS_ERROR_TIMEOUT || name == DBUS_ERROR_TIMED_OUT ||
                name == DBUS_ERROR_DISCONNECTED) {
                result = AXError::cannotComplete;
            } else if (name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER) {
                result = AXError::invalidUIElement;
            } else {
                each(*pending.node, pending.kind, pending.index, nullptr);
            }
        } else {
            each(*pending.node, pending.kind, pending.index, reply);
        }
        dbus_message_unref(reply);
        return result;
    }

    DBusConnection* bus_;
    const std::string& busName_;
    int timeout_;
    uint64_t* sentByCall_;  ///< one count per Call
    std::deque<Pending> pending_;  ///< every call sent (addresses stay put: the library holds them)
    std::vector<Pending*> answered_;
    size_t outstanding_ = 0;
};

}  // namespace

uint64_t AtspiObjectReads::messagesSent() const {
    uint64_t sent = 0;
    for (uint64_t count : sentByCall_) sent += count;
    return sent;
}

std::map<std::string, uint64_t> AtspiObjectReads::messagesByMethod() const {
    std::map<std::string, uint64_t> counts;
    for (size_t kind = 0; kind < callKinds; ++kind) {
        if (sentByCall_[kind] > 0) counts[callNames[kind]] = sentByCall_[kind];
    }
    return counts;
}

AtspiBridgeCalls AtspiBridgeCalls::forToolkit(std::string_view toolkitName) {
    // Tried on each: GTK 3 ("gtk"), GTK 4 ("GTK"), Firefox ("Gecko"), Chromium and Electron ("Chromium").
    std::string lower(toolkitName);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    AtspiBridgeCalls calls;
    calls.batchedAccessibleProperties = lower == "gtk" || lower == "gecko" || lower == "chromium";
    return calls;
}

AtspiObjectReads::AtspiObjectReads(DBusConnection* bus, std::string busName, int timeoutMilliseconds,
                                   std::unordered_map<std::string, AtspiKnownObject>& known, bool announcementsCurrent,
                                   std::optional<AtspiBridgeCalls>& bridge)
    : bus_(bus), busName_(std::move(busName)), timeoutMilliseconds_(timeoutMilliseconds), known_(known),
      announcementsCurrent_(announcementsCurrent), bridge_(bridge) {}

bool AtspiObjectReads::applicationGone() {
    // The library may talk to an application over a connection of its own rather than through the bus: that one
    // closes when the application ends, and there is no bus to ask (the application would answer, or not).
    if (!dbus_connection_get_is_connected(bus_)) return true;
    if (!dbus_bus_get_unique_name(bus_)) return false;
    const DBusMessageRef message(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                              "NameHasOwner"));
    const char* name = busName_.c_str();
    if (!message || !dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) return false;
    DBusErrorHolder failure;
    const DBusMessageRef reply(
        dbus_connection_send_with_reply_and_block(bus_, message.get(), timeoutMilliseconds_, &failure.error));
    dbus_bool_t owned = TRUE;
    if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID)) {
        return false;
    }
    return !owned;
}

AXError AtspiObjectReads::read(const std::string& rootPath, size_t limit,
                               std::unordered_map<std::string, AtspiObjectRecord>& out) {
    static const char* const accessibleName = accessibleInterface;
    const dbus_uint32_t screen = 0;
    const dbus_int32_t start = 0, end = -1, first = 0;
    const char* textInterface = "org.a11y.atspi.Text";
    const char* caretProperty = "CaretOffset";
    const char* valueInterface = "org.a11y.atspi.Value";
    const char* applicationInterface = "org.a11y.atspi.Application";
    const char* toolkitProperty = "ToolkitName";
    static const char* const accessibleProperties[] = {"Name", "Description", "ChildCount"};
    static const char* const valueProperties[] = {"CurrentValue", "MinimumValue", "MaximumValue"};

    // An object's first calls (role, states, interfaces, name with the child count) go out when it is reached;
    // the rest (children, extents, text, value, link, actions) once those answer, by the interfaces it has and
    // the children it counts; its children are reached when their list is in. Objects are reached breadth
    // first, in the order their parents' lists come, until `limit` are taken.
    // A walk reads what a tree shows (the text, not the selection in it); a single object is read in full.
    const bool walk = limit > 1;
    Exchange exchange(bus_, busName_, timeoutMilliseconds_, sentByCall_.data());
    std::deque<Node> nodes;
    size_t taken = 0;
    bool sent = true;

    // A bridge not known yet is asked for its toolkit first: it answers in order, so objects reached after the
    // first ones are read the way it is known to survive.
    Node application{applicationPath, nullptr, 0};
    if (!bridge_) {
        sent &= exchange.send(application, Call::toolkit, DBUS_INTERFACE_PROPERTIES, "Get", DBUS_TYPE_STRING,
                              &applicationInterface, DBUS_TYPE_STRING, &toolkitProperty);
    }

    auto reach = [&](const std::string& path) {
        auto [slot, added] = out.try_emplace(path);
        if (!added) return;  // a cycle or a child listed twice: read once
        ++taken;
        Node& node = nodes.emplace_back(Node{path, &slot->second, 0});
        AtspiObjectRecord& record = *node.record;
        const auto found = known_.find(path);
        const AtspiKnownObject* known = found == known_.end() ? nullptr : &found->second;
        auto firstCall = [&](Call kind, const char* interface, const char* method, int type = DBUS_TYPE_INVALID,
                             const void* argument = nullptr) {
            ++node.firstCallsLeft;
            sent &= exchange.send(node, kind, interface, method, type, argument);
        };
        if (announcementsCurrent_ && known && known->role) {
            record.role = *known->role;
        } else {
            firstCall(Call::role, accessibleName, "GetRole");
        }
        firstCall(Call::state, accessibleName, "GetState");
        if (known && known->interfaces) {
            record.interfaces = *known->interfaces;
        } else {
            firstCall(Call::interfaces, accessibleName, "GetInterfaces");
        }
        if (bridge_ && bridge_->batchedAccessibleProperties) {
            firstCall(Call::properties, DBUS_INTERFACE_PROPERTIES, "GetAll", DBUS_TYPE_STRING, &accessibleName);
            return;
        }
        const Call propertyCalls[] = {Call::name, Call::description, Call::childCount};
        for (size_t i = 0; i < std::size(propertyCalls); ++i) {
            ++node.firstCallsLeft;
            sent &= exchange.send(node, propertyCalls[i], DBUS_INTERFACE_PROPERTIES, "Get", DBUS_TYPE_STRING,
                                  &accessibleName, DBUS_TYPE_STRING, &accessibleProperties[i]);
        }
    };
    auto reachChildren = [&](const AtspiObjectRecord& record) {
        if (!walk) return;
        for (const std::string& child : record.children) {
            if (taken >= limit) break;
            reach(child);
        }
    };
    auto readRest = [&](Node& node) {
        AtspiObjectRecord& record = *node.record;
        if (record.gone) return;
        AtspiKnownObject* known = nullptr;
        if (record.interfacesRead || record.roleRead) {
            known = &known_[node.path];
            if (record.interfacesRead) known->interfaces = record.interfaces;
            if (record.roleRead && !decidesSecrecy(record.role)) known->role = record.role;
        } else if (const auto found = known_.find(node.path); found != known_.end()) {
            known = &found->second;
        }
        const AtspiObjectRecord::Interfaces& has = record.interfaces;
        if (has.component) {
            sent &= exchange.send(node, Call::extents, "org.a11y.atspi.Component", "GetExtents", DBUS_TYPE_UINT32,
                                  &screen);
        }
        if (has.text) {
            sent &= exchange.send(node, Call::text, textInterface, "GetText", DBUS_TYPE_INT32, &start,
                                  DBUS_TYPE_INT32, &end);
        }
        if (has.text && !walk) {
            record.textState.emplace().selectionRead = true;
            sent &= exchange.send(node, Call::selections, textInterface, "GetNSelections");
            sent &= exchange.send(node, Call::selection, textInterface, "GetSelection", DBUS_TYPE_INT32, &first);
            sent &= exchange.send(node, Call::caret, DBUS_INTERFACE_PROPERTIES, "Get", DBUS_TYPE_STRING,
                                  &textInterface, DBUS_TYPE_STRING, &caretProperty);
        }
        if (has.value) {
            // One property at a time on every bridge: Chromium's and Qt's end the application on the batch.
            const Call valueCalls[] = {Call::valueCurrent, Call::valueMinimum, Call::valueMaximum};
            for (size_t i = 0; i < std::size(valueCalls); ++i) {
                sent &= exchange.send(node, valueCalls[i], DBUS_INTERFACE_PROPERTIES, "Get", DBUS_TYPE_STRING,
                                      &valueInterface, DBUS_TYPE_STRING, &valueProperties[i]);
            }
        }
        if (has.hyperlink) {
            sent &= exchange.send(node, Call::uri, "org.a11y.atspi.Hyperlink", "GetURI", DBUS_TYPE_INT32, &first);
        }
        if (has.action) sent &= exchange.send(node, Call::actions, "org.a11y.atspi.Action", "GetActions");
        if (record.childCount > 0) {
            if (announcementsCurrent_ && known && known->children &&
                known->children->size() == static_cast<size_t>(record.childCount) &&
                std::chrono::steady_clock::now() - known->childrenListed < keptChildrenLifetime) {
                record.children = *known->children;
                node.keptChildren = true;
                reachChildren(record);
            } else {
                sent &= exchange.send(node, Call::children, accessibleName, "GetChildren");
            }
        }
    };

    reach(rootPath);
    Node& root = nodes.front();
    AXError result = exchange.run([&](Node& node, Call kind, int32_t index, DBusMessage* reply) {
        if (kind == Call::toolkit) {
            DBusMessageIter iter, inside;
            const bool named = reply && dbus_message_iter_init(reply, &iter);
            bridge_ = AtspiBridgeCalls::forToolkit(named ? stringAt(variantValue(&iter, &inside)) : "");
            return;
        }
        AtspiObjectRecord& record = *node.record;
        if (reply) {
            readReply(reply, kind, index, busName_, record);
        } else if (kind == Call::role || kind == Call::state) {
            record.gone = true;  // an unknown object: it went away since its parent listed it
        }
        if (kind == Call::children && record.childrenRead) reachChildren(record);
        if (kind == Call::actions && reply &&
            !std::all_of(record.actions.begin(), record.actions.end(), AtspiMapping::wellFormedActionName)) {
            // A garbled list (Firefox fills it with key bindings and labels): each name asked by its number.
            for (size_t i = 0; i < record.actions.size(); ++i) {
                const dbus_int32_t number = static_cast<dbus_int32_t>(i);
                sent &= exchange.send(node, Call::actionName, "org.a11y.atspi.Action", "GetName", DBUS_TYPE_INT32,
                                      &number, DBUS_TYPE_INVALID, nullptr, number);
            }
        }
        if (isFirstCall(kind) && --node.firstCallsLeft == 0) {
            if (&node == &root && record.gone) return;
            readRest(node);
        }
    });
    if (!sent) return AXError::failure;
    if (result == AXError::success && root.record->gone) result = AXError::invalidUIElement;
    // An application that crashes in the middle of a read leaves its calls unanswered: that is no object gone
    // and no slow answer, but the application lost.
    if (result == AXError::cannotComplete && applicationGone()) result = AXError::invalidUIElement;
    if (result != AXError::success) return result;
    for (auto& entry : out) makeShowable(entry.second);

    // Lists of many children are kept while their children lie in the listed order; a kept list whose children
    // no longer do was reordered: it is forgotten and the read made again with the list as it is now.
    bool reordered = false;
    for (const Node& node : nodes) {
        const AtspiObjectRecord& record = *node.record;
        if (!node.keptChildren && !record.childrenRead) continue;
        const bool keep = record.children.size() >= keptChildrenMinimum && inScreenOrder(record.children, out);
        if (keep && record.childrenRead) {
            AtspiKnownObject& known = known_[node.path];
            known.children = record.children;
            known.childrenListed = std::chrono::steady_clock::now();
        } else if (!keep) {
            if (const auto found = known_.find(node.path); found != known_.end()) found->second.children.reset();
            reordered |= node.keptChildren;
        }
    }
    if (!reordered) return AXError::success;
    out.clear();
    return read(rootPath, limit, out);
}

}  // namespace corvane
