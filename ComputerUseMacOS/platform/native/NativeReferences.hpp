#pragma once

#include <dbus/dbus.h>
#include <glib-object.h>

#include <utility>

namespace corvane {

/// One owned reference to a GObject (an accessible, an interface, a state set): released when this goes, so that
/// no path of a read, errors and early returns included, leaks or double-frees one. Taking a pointer adopts the
/// reference the library handed out; `retain` adds one of our own to a pointer we only borrow.
template <typename T>
class GObjectRef {
public:
    GObjectRef() = default;
    explicit GObjectRef(T* adopted) : object_(adopted) {}
    static GObjectRef retain(T* borrowed) {
        return GObjectRef(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr);
    }
    GObjectRef(const GObjectRef& other) : object_(other.object_ ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
    GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectRef& operator=(GObjectRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectRef() {
        if (object_) g_object_unref(object_);
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    /// Gives the reference away (to a container that releases it itself).
    T* release() { return std::exchange(object_, nullptr); }

private:
    T* object_ = nullptr;
};

/// One owned reference to a D-Bus message (a call being built, a reply, a pending call's answer).
class DBusMessageRef {
public:
    DBusMessageRef() = default;
    explicit DBusMessageRef(DBusMessage* adopted) : message_(adopted) {}
    DBusMessageRef(const DBusMessageRef&) = delete;
    DBusMessageRef& operator=(const DBusMessageRef&) = delete;
    DBusMessageRef(DBusMessageRef&& other) noexcept : message_(std::exchange(other.message_, nullptr)) {}
    DBusMessageRef& operator=(DBusMessageRef&& other) noexcept {
        std::swap(message_, other.message_);
        return *this;
    }
    ~DBusMessageRef() {
        if (message_) dbus_message_unref(message_);
    }

    DBusMessage* get() const { return message_; }
    explicit operator bool() const { return message_ != nullptr; }

private:
    DBusMessage* message_ = nullptr;
};

/// A D-Bus error that frees itself.
struct DBusErrorHolder {
    DBusError error;
    DBusErrorHolder() { dbus_error_init(&error); }
    ~DBusErrorHolder() { dbus_error_free(&error); }
    DBusErrorHolder(const DBusErrorHolder&) = delete;
    DBusErrorHolder& operator=(const DBusErrorHolder&) = delete;
    bool isSet() const { return dbus_error_is_set(&error); }
    bool is(const char* name) const { return dbus_error_has_name(&error, name); }
};

/// A GLib error that frees itself; `out()` is what a library call takes.
struct GErrorHolder {
    GError* error = nullptr;
    GErrorHolder() = default;
    ~GErrorHolder() { g_clear_error(&error); }
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    GError** out() { return &error; }
    explicit operator bool() const { return error != nullptr; }
};

}  // namespace corvane
