#include "ComputerUseMacOS/platform/native/AtspiBus.hpp"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <chrono>
#include <string_view>

namespace corvane {
namespace {

/// Steps into a variant when the iterator is at one (a property's value).
void enterVariant(DBusMessageIter& iter, DBusMessageIter& inner) {
    if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&iter, &inner);
    } else {
        inner = iter;
    }
}

bool readReferenceAt(DBusMessageIter& iter, AtspiObjectReference& reference) {
    if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRUCT) return false;
    DBusMessageIter fields;
    dbus_message_iter_recurse(&iter, &fields);
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING) return false;
    const char* name = nullptr;
    dbus_message_iter_get_basic(&fields, &name);
    if (!dbus_message_iter_next(&fields) || dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH) {
        return false;
    }
    const char* path = nullptr;
    dbus_message_iter_get_basic(&fields, &path);
    reference = AtspiObjectReference{name ? name : "", path ? path : ""};
    return true;
}

}  // namespace

DBusConnection* AtspiBus::connectionOf(AtspiAccessible* object) {
    AtspiObject* base = object ? ATSPI_OBJECT(object) : nullptr;
    if (!base || !base->app || !base->app->bus || !base->app->bus_name || !base->path) return nullptr;
    return base->app->bus;
}

DBusMessageRef AtspiBus::methodCall(AtspiAccessible* object, const char* interface, const char* method) {
    if (!connectionOf(object)) return DBusMessageRef();
    AtspiObject* base = ATSPI_OBJECT(object);
    return DBusMessageRef(dbus_message_new_method_call(base->app->bus_name, base->path, interface, method));
}

DBusMessageRef AtspiBus::methodCall(const AtspiObjectReference& object, const char* interface, const char* method) {
    if (object.busName.empty() || object.isNull()) return DBusMessageRef();
    return DBusMessageRef(
        dbus_message_new_method_call(object.busName.c_str(), object.path.c_str(), interface, method));
}

AXError AtspiBus::classify(const char* errorName) {
    const std::string_view name = errorName ? errorName : "";
    if (name == DBUS_ERROR_NO_REPLY || name == DBUS_ERROR_TIMEOUT || name == DBUS_ERROR_TIMED_OUT) {
        return AXError::cannotComplete;
    }
    if (name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER ||
        name == DBUS_ERROR_UNKNOWN_OBJECT || name == DBUS_ERROR_DISCONNECTED) {
        return AXError::invalidUIElement;
    }
    if (name == DBUS_ERROR_UNKNOWN_METHOD || name == DBUS_ERROR_UNKNOWN_INTERFACE ||
        name == DBUS_ERROR_UNKNOWN_PROPERTY || name == DBUS_ERROR_NOT_SUPPORTED) {
        return AXError::attributeUnsupported;
    }
    return AXError::failure;
}

AXError AtspiBus::call(DBusConnection* connection, const DBusMessageRef& message, int timeoutMilliseconds,
                       DBusMessageRef& reply) {
    if (!connection || !message) return AXError::invalidUIElement;
    DBusPendingCall* pending = nullptr;
    if (!dbus_connection_send_with_reply(connection, message.get(), &pending, DBUS_TIMEOUT_INFINITE)) {
        return AXError::failure;  // out of memory
    }
    if (!pending) return AXError::invalidUIElement;  // the connection is closed: the application has gone
    // Awaited here rather than with libdbus's blocking wait, which polls without a timeout on a direct connection
    // whose authentication the stopped application left half done. Dispatching completes the call (and hands
    // libatspi the signals that came meanwhile, as its own calls do).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (!dbus_pending_call_get_completed(pending)) {
        if (dbus_connection_get_dispatch_status(connection) == DBUS_DISPATCH_DATA_REMAINS) {
            dbus_connection_dispatch(connection);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !dbus_connection_read_write(connection, static_cast<int>(left.count()))) break;
    }
    DBusMessageRef answer;
    if (dbus_pending_call_get_completed(pending)) {
        answer = DBusMessageRef(dbus_pending_call_steal_reply(pending));
    } else {
        dbus_pending_call_cancel(pending);  // a late answer is dropped by the connection
    }
    dbus_pending_call_unref(pending);
    if (!answer) return AXError::cannotComplete;
    if (dbus_message_get_type(answer.get()) == DBUS_MESSAGE_TYPE_ERROR) {
        return classify(dbus_message_get_error_name(answer.get()));
    }
    reply = std::move(answer);
    return AXError::success;
}

bool AtspiBus::readUint32(const DBusMessageRef& reply, uint32_t& value) {
    DBusMessageIter iter, inner;
    if (!reply || !dbus_message_iter_init(reply.get(), &iter)) return false;
    enterVariant(iter, inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_UINT32) return false;
    dbus_message_iter_get_basic(&inner, &value);
    return true;
}

bool AtspiBus::readBoolean(const DBusMessageRef& reply, bool& value) {
    DBusMessageIter iter, inner;
    if (!reply || !dbus_message_iter_init(reply.get(), &iter)) return false;
    enterVariant(iter, inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_BOOLEAN) return false;
    dbus_bool_t read = FALSE;
    dbus_message_iter_get_basic(&inner, &read);
    value = read != FALSE;
    return true;
}

bool AtspiBus::readStates(const DBusMessageRef& reply, uint64_t& states) {
    DBusMessageIter iter, words;
    if (!reply || !dbus_message_iter_init(reply.get(), &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
        return false;
    }
    dbus_message_iter_recurse(&iter, &words);
    uint64_t read = 0;
    for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32; ++word) {
        dbus_uint32_t bits = 0;
        dbus_message_iter_get_basic(&words, &bits);
        read |= static_cast<uint64_t>(bits) << (32 * word);
        dbus_message_iter_next(&words);
    }
    states = read;
    return true;
}

bool AtspiBus::readReference(const DBusMessageRef& reply, AtspiObjectReference& reference) {
    DBusMessageIter iter, inner;
    if (!reply || !dbus_message_iter_init(reply.get(), &iter)) return false;
    enterVariant(iter, inner);
    return readReferenceAt(inner, reference);
}

bool AtspiBus::readReferences(const DBusMessageRef& reply, std::vector<AtspiObjectReference>& references) {
    DBusMessageIter iter, items;
    if (!reply || !dbus_message_iter_init(reply.get(), &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) {
        return false;
    }
    dbus_message_iter_recurse(&iter, &items);
    std::vector<AtspiObjectReference> read;
    for (AtspiObjectReference reference; dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT;
         dbus_message_iter_next(&items)) {
        if (readReferenceAt(items, reference)) read.push_back(reference);
    }
    references = std::move(read);
    return true;
}

bool AtspiBus::readString(const DBusMessageRef& reply, std::string& value) {
    DBusMessageIter iter, inner;
    if (!reply || !dbus_message_iter_init(reply.get(), &iter)) return false;
    enterVariant(iter, inner);
    if (dbus_message_iter_get_arg_type(&inner) != DBUS_TYPE_STRING) return false;
    const char* text = nullptr;
    dbus_message_iter_get_basic(&inner, &text);
    value = text ? text : "";
    return true;
}

}  // namespace corvane
