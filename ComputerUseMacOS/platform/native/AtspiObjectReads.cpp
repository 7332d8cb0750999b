#include "ComputerUseMacOS/platform/native/AtspiObjectReads.hpp"

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>

#include <cstring>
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

struct Pending {
    DBusPendingCall* call = nullptr;
    AtspiObjectRecord* record = nullptr;
    Call kind = Call::role;
};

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

void readReply(DBusMessage* reply, Call kind, AtspiObjectRecord& record) {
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
            dbus_message_iter_next(&reference);  // the bus name: children live in their parent's application
            record.children.push_back(stringAt(&reference));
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

/// One level's calls in flight; their answers are awaited together.
class Batch {
public:
    Batch(DBusConnection* bus, const std::string& busName, int timeout, uint64_t* sentByCall)
        : bus_(bus), busName_(busName), timeout_(timeout), sentByCall_(sentByCall) {}
    ~Batch() {
        for (Pending& pending : pending_) {
            if (!pending.call) continue;
            dbus_pending_call_cancel(pending.call);
            dbus_pending_call_unref(pending.call);
        }
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    /// Sends a call with up to two arguments of the given D-Bus types (DBUS_TYPE_INVALID ends them).
    bool send(AtspiObjectRecord& record, const std::string& path, Call kind, const char* interface, const char* method,
              int firstType = DBUS_TYPE_INVALID, const void* first = nullptr, int secondType = DBUS_TYPE_INVALID,
              const void* second = nullptr) {
        DBusMessage* message = dbus_message_new_method_call(busName_.c_str(), path.c_str(), interface, method);
        if (!message) return false;
        if (firstType != DBUS_TYPE_INVALID) {
            dbus_message_append_args(message, firstType, first, secondType, second, DBUS_TYPE_INVALID);
        }
        DBusPendingCall* call = nullptr;
        const bool sent = dbus_connection_send_with_reply(bus_, message, &call, timeout_) && call;
        dbus_message_unref(message);
        if (!sent) return false;
        ++sentByCall_[static_cast<size_t>(kind)];
        pending_.push_back({call, &record, kind});
        return true;
    }

    /// Awaits every answer. The result is the first failure that ends the whole read: an application that did
    /// not answer, or one that has gone.
    AXError await() {
        AXError result = AXError::success;
        for (Pending& pending : pending_) {
            // Blocking waits a whole timeout from when it starts, not from when the call was sent: once one call
            // has gone unanswered, the others of the level are not waited for (they were sent at the same time).
            if (result != AXError::cannotComplete || dbus_pending_call_get_completed(pending.call)) {
                dbus_pending_call_block(pending.call);
            }
            DBusMessage* reply =
                dbus_pending_call_get_completed(pending.call) ? dbus_pending_call_steal_reply(pending.call) : nullptr;
            if (!reply) dbus_pending_call_cancel(pending.call);
            dbus_pending_call_unref(pending.call);
            pending.call = nullptr;
            if (!reply) {
                result = AXError::cannotComplete;
                continue;
            }
            if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
                const std::string_view name = dbus_message_get_error_name(reply);
                if (name == DBUS_ERROR_NO_REPLY || name == DBUS_ERROR_TIMEOUT || name == DBUS_ERROR_TIMED_OUT ||
                    name == DBUS_ERROR_DISCONNECTED) {
                    if (result == AXError::success) result = AXError::cannotComplete;
                } else if (name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER) {
                    result = AXError::invalidUIElement;
                } else if (pending.kind == Call::role || pending.kind == Call::state) {
                    pending.record->gone = true;  // an unknown object: it went away since its parent listed it
                }
            } else {
                readReply(reply, pending.kind, *pending.record);
            }
            dbus_message_unref(reply);
        }
        pending_.clear();
        return result;
    }

private:
    DBusConnection* bus_;
    const std::string& busName_;
    int timeout_;
    uint64_t* sentByCall_;  ///< one count per Call
    std::vector<Pending> pending_;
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

    // A level's own calls go out together with the interface and children calls of the level above, whose
    // interfaces and child counts are known by then: one wait per level.
    // A walk reads what a tree shows (the text, not the selection in it); a single object is read in full.
    const bool walk = limit > 1;
    std::vector<std::pair<std::string, AtspiObjectRecord*>> level{{rootPath, &out[rootPath]}}, above;
    size_t taken = 1;
    while (!level.empty() || !above.empty()) {
        Batch batch(bus_, busName_, timeoutMilliseconds_, sentByCall_.data());
        bool sent = true;
        for (auto& [path, record] : level) {
            *record = AtspiObjectRecord{};
            const auto found = known_.find(path);
            const AtspiKnownObject* known = found == known_.end() ? nullptr : &found->second;
            if (announcementsCurrent_ && known && known->role) {
                record->role = *known->role;
            } else {
                sent &= batch.send(*record, path, Call::role, accessibleName, "GetRole");
            }
            sent &= batch.send(*record, path, Call::state, accessibleName, "GetState");
            if (known && known->interfaces) {
                record->interfaces = *known->interfaces;
            } else {
                sent &= batch.send(*record, path, Call::interfaces, accessibleName, "GetInterfaces");
            }
            sent &= batch.send(*record, path, Call::properties, DBUS_INTERFACE_PROPERTIES, "GetAll", DBUS_TYPE_STRING,
                               &accessibleName);
        }
        for (auto& [path, record] : above) {
            if (record->gone) continue;
            AtspiKnownObject* known = nullptr;
            if (record->interfacesRead || record->roleRead) {
                known = &known_[path];
                if (record->interfacesRead) known->interfaces = record->interfaces;
                if (record->roleRead && !decidesSecrecy(record->role)) known->role = record->role;
            } else if (const auto found = known_.find(path); found != known_.end()) {
                known = &found->second;
            }
            const AtspiObjectRecord::Interfaces& has = record->interfaces;
            if (record->childCount > 0) {
                if (announcementsCurrent_ && known && known->children &&
                    known->children->size() == static_cast<size_t>(record->childCount)) {
                    record->children = *known->children;
                } else {
                    sent &= batch.send(*record, path, Call::children, accessibleName, "GetChildren");
                }
            }
            if (has.component) {
                sent &= batch.send(*record, path, Call::extents, "org.a11y.atspi.Component", "GetExtents",
                                   DBUS_TYPE_UINT32, &screen);
            }
            if (has.text) {
                sent &= batch.send(*record, path, Call::text, textInterface, "GetText", DBUS_TYPE_INT32, &start,
                                   DBUS_TYPE_INT32, &end);
            }
            if (has.text && !walk) {
                record->textState.emplace().selectionRead = true;
                sent &= batch.send(*record, path, Call::selections, textInterface, "GetNSelections");
                sent &= batch.send(*record, path, Call::selection, textInterface, "GetSelection", DBUS_TYPE_INT32,
                                   &first);
                sent &= batch.send(*record, path, Call::caret, DBUS_INTERFACE_PROPERTIES, "Get", DBUS_TYPE_STRING,
                                   &textInterface, DBUS_TYPE_STRING, &caretProperty);
            }
            if (has.value) {
                sent &= batch.send(*record, path, Call::value, DBUS_INTERFACE_PROPERTIES, "GetAll", DBUS_TYPE_STRING,
                                   &valueInterface);
            }
            if (has.hyperlink) {
                sent &= batch.send(*record, path, Call::uri, "org.a11y.atspi.Hyperlink", "GetURI", DBUS_TYPE_INT32,
                                   &first);
            }
            if (has.action) sent &= batch.send(*record, path, Call::actions, "org.a11y.atspi.Action", "GetActions");
        }
        if (!sent) return AXError::failure;
        if (AXError failed = batch.await(); failed != AXError::success) return failed;
        if (out[rootPath].gone) return AXError::invalidUIElement;

        // The level read now has its interfaces known (its interface calls go next) and the level above its
        // children (they are read next).
        for (auto& [path, record] : above) {
            if (record->childrenRead) known_[path].children = record->children;
        }
        std::vector<std::pair<std::string, AtspiObjectRecord*>> next;
        if (walk) {
            for (auto& [path, record] : above) {
                for (const std::string& child : record->children) {
                    if (taken >= limit) break;
                    auto [slot, added] = out.try_emplace(child);
                    if (!added) continue;  // a cycle or a child listed twice: read once
                    ++taken;
                    next.emplace_back(child, &slot->second);
                }
            }
        }
        above = std::move(level);
        level = std::move(next);
    }
    return AXError::success;
}

}  // namespace corvane
