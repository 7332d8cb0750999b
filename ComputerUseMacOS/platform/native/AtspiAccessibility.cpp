#include "ComputerUseMacOS/platform/native/AtspiAccessibility.hpp"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "ComputerUseMacOS/platform/native/AtspiMapping.hpp"
#include "ComputerUseMacOS/platform/native/X11Desktop.hpp"

namespace corvane {
namespace {

/// Extents and text stay valid this long: one observation reads an element's attributes in a run.
constexpr auto memoLifetime = std::chrono::milliseconds(200);
/// How often queued bus signals (which keep the library's cache of names and states current) are handled.
constexpr auto pumpInterval = std::chrono::milliseconds(20);
/// How many elements the search for the focused element looks at before giving up.
constexpr int focusSearchLimit = 20000;

/// A call's error as the seam reports it. The library folds every bus failure into one code, so the bus's
/// message is the only way to tell an object that has gone from an application that did not answer.
AXError takeError(GError*& error) {
    if (!error) return AXError::success;
    const std::string message = error->message ? error->message : "";
    g_clear_error(&error);
    if (message.find("nknown object") != std::string::npos || message.find("UnknownObject") != std::string::npos ||
        message.find("ServiceUnknown") != std::string::npos || message.find("not provided") != std::string::npos ||
        message.find("nknown method") != std::string::npos) {
        return AXError::invalidUIElement;
    }
    return AXError::cannotComplete;
}

std::string takeString(gchar* text) {
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

template <typename Interface>
struct Unref {
    Interface* object;
    ~Unref() {
        if (object) g_object_unref(object);
    }
};

bool hasState(AtspiStateSet* states, AtspiStateType state) { return states && atspi_state_set_contains(states, state); }

const AtspiRoleMapping& mappingOf(AtspiAccessible* object, AtspiRole role) {
    if (role != ATSPI_ROLE_TEXT) return AtspiMapping::role(role);
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    const bool singleLine = hasState(states, ATSPI_STATE_SINGLE_LINE);
    if (states) g_object_unref(states);
    return AtspiMapping::role(role, singleLine);
}

bool isWindowRole(AtspiRole role) {
    return std::strcmp(AtspiMapping::role(role).role, "AXWindow") == 0;
}

}  // namespace

AtspiAccessibility::AtspiAccessibility(X11Desktop& desktop) : desktop_(desktop) {
    // Without a bus the library warns on standard error before it fails; the one line the provider writes
    // then says what is missing.
    const guint quiet = g_log_set_handler("dbind", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                                          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    const int status = atspi_init();
    g_log_remove_handler("dbind", quiet);
    if (status != 0 && status != 1) throw std::runtime_error("cannot reach the accessibility bus");
    desktopRoot_ = atspi_get_desktop(0);
    GError* error = nullptr;
    atspi_accessible_get_child_count(desktopRoot_, &error);
    if (error) {
        g_clear_error(&error);
        throw std::runtime_error("the accessibility bus does not answer (is the accessibility registry running?)");
    }
}

AtspiAccessibility::~AtspiAccessibility() {
    for (AtspiAccessible* object : objects_) g_object_unref(object);
    if (desktopRoot_) g_object_unref(desktopRoot_);
}

void AtspiAccessibility::pumpEvents() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPump_ < pumpInterval) return;
    lastPump_ = now;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

bool AtspiAccessibility::treesExported() {
    std::lock_guard lock(mutex_);
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(desktopRoot_, &error);
    if (error) {
        g_clear_error(&error);
        return false;
    }
    return count > 0;
}

AtspiAccessible* AtspiAccessibility::application(int32_t pid) {
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(desktopRoot_, &error);
    if (error) {
        g_clear_error(&error);
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktopRoot_, i, &error);
        if (error) g_clear_error(&error);
        if (!app) continue;
        const guint appPid = atspi_accessible_get_process_id(app, &error);
        if (error) g_clear_error(&error);
        if (static_cast<int32_t>(appPid) == pid) {
            handle(app, pid);  // held from now on
            g_object_unref(app);
            return app;
        }
        g_object_unref(app);
    }
    return nullptr;
}

AXElement AtspiAccessibility::handle(AtspiAccessible* object, int32_t pid) {
    auto [found, added] = ids_.emplace(object, objects_.size() + 1);
    if (added) objects_.push_back(static_cast<AtspiAccessible*>(g_object_ref(object)));
    return AXElement::element(pid, found->second);
}

AtspiAccessible* AtspiAccessibility::resolve(const AXElement& element, AXError& error) {
    error = AXError::success;
    if (element.kind == AXElement::Kind::application) {
        AtspiAccessible* app = application(element.pid);
        if (!app) error = AXError::invalidUIElement;
        return app;
    }
    if (element.kind != AXElement::Kind::element || element.id == 0 || element.id > objects_.size()) {
        error = AXError::invalidUIElement;
        return nullptr;
    }
    return objects_[element.id - 1];
}

AtspiAccessibility::Memo& AtspiAccessibility::memo(const AXElement& element) {
    Memo& entry = memos_[element.id];
    const auto now = std::chrono::steady_clock::now();
    if (now - entry.readAt > memoLifetime) {
        entry = Memo{};
        entry.readAt = now;
    }
    return entry;
}

AXElement AtspiAccessibility::createApplication(int32_t pid) { return AXElement::application(pid); }

AXElement AtspiAccessibility::createSystemWide() { return AXElement::systemWide(); }

AXError AtspiAccessibility::setMessagingTimeout(const AXElement&, float seconds) {
    if (!(seconds > 0)) return AXError::illegalArgument;
    std::lock_guard lock(mutex_);
    const int milliseconds = static_cast<int>(std::min(seconds, 3600.0f) * 1000);
    atspi_set_timeout(milliseconds, milliseconds);
    timeoutMilliseconds_ = milliseconds;
    return AXError::success;
}

AXError AtspiAccessibility::windowsOf(AtspiAccessible* app, std::vector<AtspiAccessible*>& windows) {
    // One call to an application that stopped answering costs the whole messaging timeout: the first failure
    // ends the loop, so that no seam call waits more than once.
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(app, &error);
    if (AXError failed = takeError(error); failed != AXError::success) return failed;
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(app, i, &error);
        if (AXError failed = takeError(error); failed != AXError::success) {
            if (child) g_object_unref(child);
            return failed;
        }
        if (!child) continue;
        const AtspiRole role = atspi_accessible_get_role(child, &error);
        if (AXError failed = takeError(error); failed != AXError::success) {
            g_object_unref(child);
            return failed;
        }
        if (isWindowRole(role)) windows.push_back(child);
        else g_object_unref(child);
    }
    return AXError::success;
}

AXError AtspiAccessibility::focusedDescendant(AtspiAccessible* root, int32_t pid, std::optional<AXElement>& found) {
    std::vector<AtspiAccessible*> pending{static_cast<AtspiAccessible*>(g_object_ref(root))};
    AXError result = AXError::success;
    int examined = 0;
    GError* error = nullptr;
    while (!pending.empty()) {
        AtspiAccessible* object = pending.back();
        pending.pop_back();
        if (!found && result == AXError::success && ++examined <= focusSearchLimit) {
            AtspiStateSet* states = atspi_accessible_get_state_set(object);
            const bool focused = hasState(states, ATSPI_STATE_FOCUSED);
            const bool showing = hasState(states, ATSPI_STATE_SHOWING);
            if (states) g_object_unref(states);
            if (focused) {
                found = handle(object, pid);
            } else if (showing || object == root) {
                const int count = atspi_accessible_get_child_count(object, &error);
                result = takeError(error);
                for (int i = count - 1; i >= 0 && result == AXError::success; --i) {
                    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
                    result = takeError(error);
                    if (child) pending.push_back(child);
                }
            }
        }
        g_object_unref(object);
    }
    return result;
}

AXError AtspiAccessibility::extents(AtspiAccessible* object, const AXElement& element, Extents& out) {
    Memo& entry = memo(element);
    if (!entry.extents) {
        Unref<AtspiComponent> component{atspi_accessible_get_component_iface(object)};
        if (!component.object) return AXError::attributeUnsupported;
        GError* error = nullptr;
        AtspiRect* rect = atspi_component_get_extents(component.object, ATSPI_COORD_TYPE_SCREEN, &error);
        if (AXError failed = takeError(error); failed != AXError::success) {
            if (rect) g_free(rect);
            return failed;
        }
        if (!rect) return AXError::noValue;
        entry.extents = Extents{{static_cast<double>(rect->x), static_cast<double>(rect->y)},
                                {static_cast<double>(rect->width), static_cast<double>(rect->height)}};
        g_free(rect);
    }
    out = *entry.extents;
    return AXError::success;
}

AXError AtspiAccessibility::text(AtspiAccessible* object, const AXElement& element, TextState& out) {
    Memo& entry = memo(element);
    if (!entry.text) {
        Unref<AtspiText> textInterface{atspi_accessible_get_text_iface(object)};
        if (!textInterface.object) return AXError::attributeUnsupported;
        GError* error = nullptr;
        TextState state;
        state.text = takeString(atspi_text_get_text(textInterface.object, 0, -1, &error));
        if (AXError failed = takeError(error); failed != AXError::success) return failed;
        int start = 0, end = 0;
        if (atspi_text_get_n_selections(textInterface.object, &error) > 0 && !error) {
            AtspiRange* range = atspi_text_get_selection(textInterface.object, 0, &error);
            if (range) {
                start = range->start_offset;
                end = range->end_offset;
                g_free(range);
            }
        } else {
            if (error) g_clear_error(&error);
            start = end = atspi_text_get_caret_offset(textInterface.object, &error);
        }
        if (AXError failed = takeError(error); failed != AXError::success) return failed;
        start = std::max(0, start);
        end = std::max(start, end);
        const int64_t location = AtspiMapping::utf16Units(state.text, start);
        state.selection = AXRange{location, AtspiMapping::utf16Units(state.text, end) - location};
        state.utf16Length = AtspiMapping::utf16Units(state.text, INT64_MAX);
        entry.text = std::move(state);
    }
    out = *entry.text;
    return AXError::success;
}

AXError AtspiAccessibility::readSystemWide(const std::string& attribute, AXValue& value) {
    if (attribute == "AXRole") {
        value = std::string("AXSystemWide");
        return AXError::success;
    }
    if (attribute != "AXFocusedApplication" && attribute != "AXFocusedUIElement") return AXError::attributeUnsupported;
    const int32_t pid = desktop_.activePid();
    if (pid <= 0) return AXError::noValue;
    AtspiAccessible* app = application(pid);
    if (!app) return AXError::noValue;
    if (attribute == "AXFocusedApplication") {
        value = AXElement::application(pid);
        return AXError::success;
    }
    return readApplication(app, pid, attribute, value);
}

AXError AtspiAccessibility::ping(AtspiAccessible* app) {
    AtspiObject* object = ATSPI_OBJECT(app);
    if (!object->app || !object->app->bus || !object->app->bus_name) return AXError::invalidUIElement;
    DBusMessage* message = dbus_message_new_method_call(object->app->bus_name, object->path,
                                                        DBUS_INTERFACE_PEER, "Ping");
    if (!message) return AXError::failure;
    DBusError failure;
    dbus_error_init(&failure);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(object->app->bus, message, timeoutMilliseconds_, &failure);
    dbus_message_unref(message);
    if (reply) {
        dbus_message_unref(reply);
        return AXError::success;
    }
    const bool gone = dbus_error_has_name(&failure, DBUS_ERROR_SERVICE_UNKNOWN) ||
                      dbus_error_has_name(&failure, DBUS_ERROR_NAME_HAS_NO_OWNER);
    dbus_error_free(&failure);
    return gone ? AXError::invalidUIElement : AXError::cannotComplete;
}

AXError AtspiAccessibility::readApplication(AtspiAccessible* app, int32_t pid, const std::string& attribute,
                                            AXValue& value) {
    GError* error = nullptr;
    if (attribute == "AXRole") {
        // The first thing asked of an application: a round trip, so that one that does not answer is found out
        // here, within the messaging timeout, before anything else waits for it.
        if (AXError answered = ping(app); answered != AXError::success) return answered;
        value = std::string("AXApplication");
    } else if (attribute == "AXTitle") {
        value = takeString(atspi_accessible_get_name(app, &error));
    } else if (attribute == "AXFrontmost") {
        value = desktop_.activePid() == pid;
    } else if (attribute == "AXHidden") {
        value = false;
    } else if (attribute == "AXWindows" || attribute == "AXChildren") {
        std::vector<AtspiAccessible*> found;
        const AXError listed = windowsOf(app, found);
        AXValue::Array windows;
        for (AtspiAccessible* window : found) {
            windows.emplace_back(handle(window, pid));
            g_object_unref(window);
        }
        if (listed != AXError::success) return listed;
        value = std::move(windows);
    } else if (attribute == "AXFocusedWindow" || attribute == "AXMainWindow" || attribute == "AXFocusedUIElement") {
        std::vector<AtspiAccessible*> windows;
        AXError result = windowsOf(app, windows);
        std::optional<AXElement> found;
        for (AtspiAccessible* window : windows) {
            AtspiStateSet* states = atspi_accessible_get_state_set(window);
            if (!found && result == AXError::success && hasState(states, ATSPI_STATE_ACTIVE)) {
                if (attribute == "AXFocusedUIElement") result = focusedDescendant(window, pid, found);
                else found = handle(window, pid);
            }
            if (states) g_object_unref(states);
            g_object_unref(window);
        }
        if (result != AXError::success) return result;
        if (!found) return AXError::noValue;
        value = *found;
    } else {
        return AXError::attributeUnsupported;
    }
    return takeError(error);
}

AXError AtspiAccessibility::readElement(AtspiAccessible* object, const AXElement& element,
                                        const std::string& attribute, AXValue& value) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(object, &error);
    if (AXError failed = takeError(error); failed != AXError::success) return failed;
    const AtspiRoleMapping& mapping = mappingOf(object, role);
    auto withStates = [&](auto&& read) {
        AtspiStateSet* states = atspi_accessible_get_state_set(object);
        if (!states) return AXError::noValue;
        if (hasState(states, ATSPI_STATE_DEFUNCT)) {
            g_object_unref(states);
            return AXError::invalidUIElement;
        }
        read(states);
        g_object_unref(states);
        return AXError::success;
    };
    if (attribute == "AXRole") {
        value = std::string(mapping.role);
    } else if (attribute == "AXSubrole") {
        if (!mapping.subrole) return AXError::noValue;
        value = std::string(mapping.subrole);
    } else if (attribute == "AXRoleDescription") {
        std::optional<std::string> description = AtspiMapping::roleDescription(mapping);
        if (!description) return AXError::attributeUnsupported;
        value = std::move(*description);
    } else if (attribute == "AXTitle") {
        value = takeString(atspi_accessible_get_name(object, &error));
    } else if (attribute == "AXDescription") {
        value = takeString(atspi_accessible_get_description(object, &error));
    } else if (attribute == "AXEnabled") {
        return withStates([&](AtspiStateSet* s) { value = hasState(s, ATSPI_STATE_SENSITIVE); });
    } else if (attribute == "AXFocused") {
        return withStates([&](AtspiStateSet* s) { value = hasState(s, ATSPI_STATE_FOCUSED); });
    } else if (attribute == "AXSelected") {
        return withStates([&](AtspiStateSet* s) { value = hasState(s, ATSPI_STATE_SELECTED); });
    } else if (attribute == "AXExpanded") {
        bool expandable = false;
        withStates([&](AtspiStateSet* s) {
            expandable = hasState(s, ATSPI_STATE_EXPANDABLE);
            value = hasState(s, ATSPI_STATE_EXPANDED);
        });
        if (!expandable) return AXError::attributeUnsupported;
    } else if (attribute == "AXMinimized") {
        return withStates([&](AtspiStateSet* s) { value = hasState(s, ATSPI_STATE_ICONIFIED); });
    } else if (attribute == "AXMain") {
        return withStates([&](AtspiStateSet* s) { value = hasState(s, ATSPI_STATE_ACTIVE); });
    } else if (attribute == "AXPosition" || attribute == "AXSize") {
        Extents box;
        if (AXError failed = extents(object, element, box); failed != AXError::success) return failed;
        if (attribute == "AXPosition") value = box.position;
        else value = box.size;
    } else if (attribute == "AXValue") {
        if (mapping.role == std::string_view("AXCheckBox") || mapping.role == std::string_view("AXRadioButton")) {
            return withStates([&](AtspiStateSet* s) {
                const bool on = hasState(s, ATSPI_STATE_CHECKED) || hasState(s, ATSPI_STATE_PRESSED) ||
                                (role == ATSPI_ROLE_PAGE_TAB && hasState(s, ATSPI_STATE_SELECTED));
                value = static_cast<int64_t>(hasState(s, ATSPI_STATE_INDETERMINATE) ? 2 : on ? 1 : 0);
            });
        }
        if (Unref<AtspiValue> number{atspi_accessible_get_value_iface(object)}; number.object) {
            value = atspi_value_get_current_value(number.object, &error);
            return takeError(error);
        }
        TextState state;
        if (AXError failed = text(object, element, state); failed != AXError::success) return failed;
        value = state.text;
    } else if (attribute == "AXMinValue" || attribute == "AXMaxValue") {
        Unref<AtspiValue> number{atspi_accessible_get_value_iface(object)};
        if (!number.object) return AXError::attributeUnsupported;
        value = attribute == "AXMinValue" ? atspi_value_get_minimum_value(number.object, &error)
                                          : atspi_value_get_maximum_value(number.object, &error);
    } else if (attribute == "AXSelectedTextRange" || attribute == "AXNumberOfCharacters") {
        TextState state;
        if (AXError failed = text(object, element, state); failed != AXError::success) return failed;
        if (attribute == "AXSelectedTextRange") value = state.selection;
        else value = state.utf16Length;
    } else if (attribute == "AXURL") {
        AtspiHyperlink* link = atspi_accessible_get_hyperlink(object);
        if (!link) return AXError::attributeUnsupported;
        std::string uri = takeString(atspi_hyperlink_get_uri(link, 0, &error));
        g_object_unref(link);
        if (AXError failed = takeError(error); failed != AXError::success) return failed;
        if (uri.empty()) return AXError::noValue;
        value = AXURL{uri};
    } else if (attribute == "AXChildren") {
        const int count = atspi_accessible_get_child_count(object, &error);
        if (AXError failed = takeError(error); failed != AXError::success) return failed;
        AXValue::Array children;
        children.reserve(static_cast<size_t>(std::max(count, 0)));
        for (int i = 0; i < count; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, &error);
            if (AXError failed = takeError(error); failed != AXError::success) return failed;
            if (!child) continue;
            children.emplace_back(handle(child, element.pid));
            g_object_unref(child);
        }
        value = std::move(children);
    } else if (attribute == "AXParent" || attribute == "AXWindow" || attribute == "AXTopLevelUIElement") {
        AtspiAccessible* current = static_cast<AtspiAccessible*>(g_object_ref(object));
        while (true) {
            AtspiAccessible* parent = atspi_accessible_get_parent(current, &error);
            if (AXError failed = takeError(error); failed != AXError::success || !parent) {
                g_object_unref(current);
                if (parent) g_object_unref(parent);
                return failed != AXError::success ? failed : AXError::noValue;
            }
            const AtspiRole parentRole = atspi_accessible_get_role(parent, &error);
            if (error) g_clear_error(&error);
            if (parentRole == ATSPI_ROLE_APPLICATION) {
                g_object_unref(parent);
                if (attribute == "AXParent") {
                    g_object_unref(current);
                    value = AXElement::application(element.pid);
                    return AXError::success;
                }
                // `current` is the top-level window, unless the element is one itself.
                const bool isSelf = current == object;
                if (!isSelf) value = handle(current, element.pid);
                g_object_unref(current);
                return isSelf ? AXError::noValue : AXError::success;
            }
            if (attribute == "AXParent") {
                value = handle(parent, element.pid);
                g_object_unref(parent);
                g_object_unref(current);
                return AXError::success;
            }
            g_object_unref(current);
            current = parent;
        }
    } else {
        return AXError::attributeUnsupported;
    }
    return takeError(error);
}

AXError AtspiAccessibility::copyAttributeValue(const AXElement& element, const std::string& attribute,
                                               AXValue& value) {
    std::lock_guard lock(mutex_);
    pumpEvents();
    if (element.kind == AXElement::Kind::systemWide) return readSystemWide(attribute, value);
    AXError error = AXError::success;
    AtspiAccessible* object = resolve(element, error);
    if (!object) return error;
    AXValue read;
    const AXError result = element.kind == AXElement::Kind::application
                               ? readApplication(object, element.pid, attribute, read)
                               : readElement(object, element, attribute, read);
    if (result == AXError::success) value = std::move(read);
    return result;
}

AXError AtspiAccessibility::copyAttributeNames(const AXElement& element, std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    pumpEvents();
    if (element.kind == AXElement::Kind::systemWide) {
        names = {"AXRole", "AXFocusedApplication", "AXFocusedUIElement"};
        return AXError::success;
    }
    AXError error = AXError::success;
    AtspiAccessible* object = resolve(element, error);
    if (!object) return error;
    if (element.kind == AXElement::Kind::application) {
        names = {"AXRole", "AXTitle", "AXWindows", "AXChildren", "AXFocusedWindow", "AXMainWindow",
                 "AXFocusedUIElement", "AXFrontmost", "AXHidden"};
        return AXError::success;
    }
    GError* failure = nullptr;
    const AtspiRole role = atspi_accessible_get_role(object, &failure);
    if (AXError failed = takeError(failure); failed != AXError::success) return failed;
    const AtspiRoleMapping& mapping = mappingOf(object, role);
    std::vector<std::string> read{"AXRole", "AXTitle", "AXDescription", "AXEnabled", "AXFocused", "AXSelected",
                                  "AXChildren", "AXParent"};
    if (mapping.subrole) read.emplace_back("AXSubrole");
    if (AtspiMapping::roleDescription(mapping)) read.emplace_back("AXRoleDescription");
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    if (hasState(states, ATSPI_STATE_EXPANDABLE)) read.emplace_back("AXExpanded");
    if (states) g_object_unref(states);
    if (isWindowRole(role)) {
        read.insert(read.end(), {"AXMinimized", "AXMain"});
    } else {
        read.insert(read.end(), {"AXWindow", "AXTopLevelUIElement"});
    }
    GArray* interfaces = atspi_accessible_get_interfaces(object);
    bool value = false, text = false;
    for (guint i = 0; interfaces && i < interfaces->len; ++i) {
        const std::string_view name = g_array_index(interfaces, gchar*, i);
        if (name == "Component") read.insert(read.end(), {"AXPosition", "AXSize"});
        if (name == "Value") {
            value = true;
            read.insert(read.end(), {"AXMinValue", "AXMaxValue"});
        }
        if (name == "Text") {
            text = true;
            read.insert(read.end(), {"AXSelectedTextRange", "AXNumberOfCharacters"});
        }
        if (name == "Hyperlink") read.emplace_back("AXURL");
    }
    if (interfaces) {
        for (guint i = 0; i < interfaces->len; ++i) g_free(g_array_index(interfaces, gchar*, i));
        g_array_free(interfaces, TRUE);
    }
    const std::string_view axRole = mapping.role;
    if (value || text || axRole == "AXCheckBox" || axRole == "AXRadioButton") read.emplace_back("AXValue");
    names = std::move(read);
    return AXError::success;
}

AXError AtspiAccessibility::copyActionNames(const AXElement& element, std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    AXError error = AXError::success;
    AtspiAccessible* object = resolve(element, error);
    if (!object) return error;
    std::vector<std::string> read;
    if (Unref<AtspiAction> action{atspi_accessible_get_action_iface(object)}; action.object) {
        GError* failure = nullptr;
        const int count = atspi_action_get_n_actions(action.object, &failure);
        if (AXError failed = takeError(failure); failed != AXError::success) return failed;
        for (int i = 0; i < count; ++i) {
            std::string name = AtspiMapping::actionName(takeString(atspi_action_get_action_name(action.object, i,
                                                                                                &failure)));
            if (AXError failed = takeError(failure); failed != AXError::success) return failed;
            if (!name.empty() && std::find(read.begin(), read.end(), name) == read.end()) read.push_back(name);
        }
    }
    names = std::move(read);
    return AXError::success;
}

AXError AtspiAccessibility::isAttributeSettable(const AXElement& element, const std::string&, bool& settable) {
    std::lock_guard lock(mutex_);
    AXError error = AXError::success;
    if (!resolve(element, error)) return error;
    settable = false;
    return AXError::success;
}

AXError AtspiAccessibility::setAttributeValue(const AXElement&, const std::string&, const AXValue&) {
    return AXError::attributeUnsupported;
}

AXError AtspiAccessibility::performAction(const AXElement& element, const std::string& actionName) {
    std::lock_guard lock(mutex_);
    AXError error = AXError::success;
    AtspiAccessible* object = resolve(element, error);
    if (!object) return error;
    Unref<AtspiAction> action{atspi_accessible_get_action_iface(object)};
    if (!action.object) return AXError::actionUnsupported;
    GError* failure = nullptr;
    const int count = atspi_action_get_n_actions(action.object, &failure);
    if (AXError failed = takeError(failure); failed != AXError::success) return failed;
    for (int i = 0; i < count; ++i) {
        const std::string name = takeString(atspi_action_get_action_name(action.object, i, &failure));
        if (AXError failed = takeError(failure); failed != AXError::success) return failed;
        if (AtspiMapping::actionName(name) != actionName) continue;
        const bool done = atspi_action_do_action(action.object, i, &failure);
        if (AXError failed = takeError(failure); failed != AXError::success) return failed;
        memos_.erase(element.id);
        return done ? AXError::success : AXError::failure;
    }
    return AXError::actionUnsupported;
}

AXError AtspiAccessibility::copyElementAtPosition(const AXElement& application, CGPoint point, AXElement& element) {
    std::lock_guard lock(mutex_);
    pumpEvents();
    const int32_t pid = application.kind == AXElement::Kind::systemWide ? desktop_.activePid() : application.pid;
    AtspiAccessible* app = this->application(pid);
    if (!app) return AXError::invalidUIElement;
    const int x = static_cast<int>(point.x), y = static_cast<int>(point.y);
    std::optional<AXElement> deepest;
    GError* error = nullptr;
    std::vector<AtspiAccessible*> windows;
    if (AXError listed = windowsOf(app, windows); listed != AXError::success) {
        for (AtspiAccessible* window : windows) g_object_unref(window);
        return listed;
    }
    for (AtspiAccessible* window : windows) {
        AtspiAccessible* current = window;
        if (!deepest) {
            while (true) {
                Unref<AtspiComponent> component{atspi_accessible_get_component_iface(current)};
                if (!component.object) break;
                if (!atspi_component_contains(component.object, x, y, ATSPI_COORD_TYPE_SCREEN, &error) || error) break;
                deepest = handle(current, pid);
                AtspiAccessible* inner =
                    atspi_component_get_accessible_at_point(component.object, x, y, ATSPI_COORD_TYPE_SCREEN, &error);
                if (!inner || inner == current || error) {
                    if (inner) g_object_unref(inner);
                    break;
                }
                if (current != window) g_object_unref(current);
                current = inner;
            }
            if (error) g_clear_error(&error);
        }
        if (current != window) g_object_unref(current);
        g_object_unref(window);
    }
    if (!deepest) return AXError::noValue;
    element = *deepest;
    return AXError::success;
}

AXError AtspiAccessibility::getPid(const AXElement& element, int32_t& pid) {
    if (element.kind == AXElement::Kind::systemWide) return AXError::illegalArgument;
    pid = element.pid;
    return AXError::success;
}

AXError AtspiAccessibility::getWindow(const AXElement&, uint32_t&) { return AXError::notImplemented; }

}  // namespace corvane
