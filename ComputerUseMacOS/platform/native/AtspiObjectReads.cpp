#include "ComputerUseMacOS/platform/native/AtspiObjectReads.hpp"

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <string_view>
#include <utility>

namespace corvane {
namespace {

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";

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
    role, state, interfaces, properties, children,  // asked of every object
    extents, text, selections, selection, caret, value, uri, actions  // asked by interface
};

/// A call's interface and method as the account of messages names them.
constexpr const char* callNames[] = {
    "Accessible.GetRole", "Accessible.GetState", "Accessible.GetInterfaces", "Properties.GetAll(Accessible)",
    "Accessible.GetChildren", "Component.GetExtents", "Text.GetText", "Text.GetNSelections", "Text.GetSelection",
    "Properties.Get(Text.CaretOffset)", "Properties.GetAll(Value)", "Hyperlink.GetURI", "Action.GetActions"};
static_assert(std::size(callNames) == AtspiObjectReads::callKinds &&
              static_cast<size_t>(Call::actions) + 1 == AtspiObjectReads::callKinds);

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

void readReply(DBusMessage* reply, Call kind, const std::string& ownBusName, AtspiObjectRecord& record) {
    DBusMessageIter iter;
    if (!dbus_message_iter_init(reply, &iter)) return;
    switch (kind) {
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
        if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
            DBusMessageIter variant;
            dbus_message_iter_recurse(&iter, &variant);
            record.textState->caret = intAt(&variant);
        }
        break;
    case Call::value:
        forEachProperty(&iter, [&](const std::string& key, DBusMessageIter* value) {
            if (key == "CurrentValue") record.current = doubleAt(value);
            else if (key == "MinimumValue") record.minimum = doubleAt(value);
            else if (key == "MaximumValue") record.maximum = doubleAt(value);
        });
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
    std::vector<Pending*>* answered = nullptr;  ///< where its completion is noted
};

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
              const void* first = nullptr, int secondType = DBUS_TYPE_INVALID, const void* second = nullptr) {
        DBusMessage* message = dbus_message_new_method_call(busName_.c_str(), node.path.c_str(), interface, method);
        if (!message) return false;
        if (firstType != DBUS_TYPE_INVALID) {
            dbus_message_append_args(message, firstType, first, secondType, second, DBUS_TYPE_INVALID);
        }
        DBusPendingCall* call = nullptr;
        const bool sent = dbus_connection_send_with_reply(bus_, message, &call, DBUS_TIMEOUT_INFINITE) && call;
        dbus_message_unref(message);
        if (!sent) return false;
        ++sentByCall_[static_cast<size_t>(kind)];
        Pending& pending = pending_.emplace_back(Pending{call, &node, kind, &answered_});
        ++outstanding_;
        return dbus_pending_call_set_notify(call, &Exchange::completed, &pending, nullptr) != 0;
    }

    /// Hands every answer to `each(node, kind, reply)` as it comes (an error answer as null `reply` for a call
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
                each(*pending.node, pending.kind, nullptr);
            }
        } else {
            each(*pending.node, pending.kind, reply);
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

AtspiObjectReads::AtspiObjectReads(DBusConnection* bus, std::string busName, int timeoutMilliseconds,
                                   std::unordered_map<std::string, AtspiKnownObject>& known, bool announcementsCurrent)
    : bus_(bus), busName_(std::move(busName)), timeoutMilliseconds_(timeoutMilliseconds), known_(known),
      announcementsCurrent_(announcementsCurrent) {}

AXError AtspiObjectReads::read(const std::string& rootPath, size_t limit,
                               std::unordered_map<std::string, AtspiObjectRecord>& out) {
    static const char* const accessibleName = accessibleInterface;
    const dbus_uint32_t screen = 0;
    const dbus_int32_t start = 0, end = -1, first = 0;
    const char* textInterface = "org.a11y.atspi.Text";
    const char* caretProperty = "CaretOffset";
    const char* valueInterface = "org.a11y.atspi.Value";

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
        firstCall(Call::properties, DBUS_INTERFACE_PROPERTIES, "GetAll", DBUS_TYPE_STRING, &accessibleName);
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
            sent &= exchange.send(node, Call::value, DBUS_INTERFACE_PROPERTIES, "GetAll", DBUS_TYPE_STRING,
                                  &valueInterface);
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
    AXError result = exchange.run([&](Node& node, Call kind, DBusMessage* reply) {
        AtspiObjectRecord& record = *node.record;
        if (reply) {
            readReply(reply, kind, busName_, record);
        } else if (kind == Call::role || kind == Call::state) {
            record.gone = true;  // an unknown object: it went away since its parent listed it
        }
        if (kind == Call::children && record.childrenRead) reachChildren(record);
        if (kind <= Call::properties && --node.firstCallsLeft == 0) {
            if (&node == &root && record.gone) return;
            readRest(node);
        }
    });
    if (!sent) return AXError::failure;
    if (result == AXError::success && root.record->gone) result = AXError::invalidUIElement;
    if (result != AXError::success) return result;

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
