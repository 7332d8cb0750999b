#include "ComputerUseMacOS/platform/native/NativeDesktop.hpp"

#include <chrono>
#include <thread>

#include "ComputerUseMacOS/platform/native/AtspiAccessibility.hpp"
#include "ComputerUseMacOS/platform/native/NativeReferences.hpp"
#include "ComputerUseMacOS/platform/native/X11Desktop.hpp"

namespace corvane {
namespace {

class RealClock final : public Clock {
public:
    double now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
};

class NativePermissions final : public PermissionProbes {
public:
    NativePermissions(AtspiAccessibility& accessibility, X11Desktop& desktop)
        : accessibility_(accessibility), desktop_(desktop) {}
    bool accessibilityTrusted() override { return accessibility_.treesExported(); }
    bool screenCaptureTrusted() override { return desktop_.canReadImages(); }
    bool requestScreenCaptureAccess() override { return desktop_.canReadImages(); }

private:
    AtspiAccessibility& accessibility_;
    X11Desktop& desktop_;
};

/// Input, the pasteboard and private entry points: not offered on this desktop yet.
class UnavailableServices final : public EventSystem, public Pasteboard, public PrivateEntryPoints {
public:
    bool createEventSource() override { return false; }
    std::optional<SyntheticEvent> createMouseEvent(bool, CGEventType, CGPoint, uint32_t) override {
        return std::nullopt;
    }
    std::optional<SyntheticEvent> createKeyboardEvent(uint16_t, bool) override { return std::nullopt; }
    std::optional<SyntheticEvent> createScrollWheelEvent(uint32_t, int32_t, int32_t) override { return std::nullopt; }
    void post(uint32_t, const SyntheticEvent&) override {}
    void postToPid(int32_t, const SyntheticEvent&) override {}

    std::vector<PasteboardItem> items() override { return {}; }
    int64_t changeCount() override { return 0; }
    int64_t clearContents() override { return 0; }
    bool setString(const std::string&, const std::string&) override { return false; }
    bool writeObjects(const std::vector<PasteboardItem>&) override { return false; }

    bool resolveSymbol(const std::string&, const std::string&) override { return false; }
    void setWindowLocation(SyntheticEvent&, CGPoint) override {}
    int32_t postEventRecordTo(const ProcessSerialNumber&, const EventRecord&) override { return -1; }
    int32_t getProcessForPID(int32_t, ProcessSerialNumber&) override { return -1; }
};

/// Tells the session that an accessibility client runs (`org.a11y.Status` `IsEnabled`): Chromium and Electron
/// build their accessibility tree only once it says so. `ScreenReaderEnabled` stays as it is: some desktops start
/// a screen reader when it turns on. Best effort: a session without the status service is no reason not to serve.
void announceAccessibilityClient() {
    DBusErrorHolder failure;
    DBusConnection* session = dbus_bus_get_private(DBUS_BUS_SESSION, &failure.error);
    if (!session) return;
    dbus_connection_set_exit_on_disconnect(session, FALSE);
    const DBusMessageRef message(
        dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", DBUS_INTERFACE_PROPERTIES, "Set"));
    const char* interface = "org.a11y.Status";
    const char* property = "IsEnabled";
    const dbus_bool_t enabled = TRUE;
    DBusMessageIter arguments, variant;
    if (message) {
        dbus_message_iter_init_append(message.get(), &arguments);
        const bool built = dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &interface) &&
                           dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &property) &&
                           dbus_message_iter_open_container(&arguments, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING,
                                                            &variant) &&
                           dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &enabled) &&
                           dbus_message_iter_close_container(&arguments, &variant);
        constexpr int timeoutMilliseconds = 1000;
        if (built) {
            DBusErrorHolder refused;
            const DBusMessageRef reply(dbus_connection_send_with_reply_and_block(session, message.get(),
                                                                                 timeoutMilliseconds, &refused.error));
        }
    }
    dbus_connection_close(session);
    dbus_connection_unref(session);
}

}  // namespace

struct NativeDesktop::Parts {
    X11Desktop desktop;
    AtspiAccessibility accessibility{desktop};
    NativePermissions permissions{accessibility, desktop};
    UnavailableServices unavailable;
    RealClock clock;
};

std::unique_ptr<NativeDesktop> NativeDesktop::connect() {
    announceAccessibilityClient();
    return std::unique_ptr<NativeDesktop>(new NativeDesktop(std::make_unique<Parts>()));
}

NativeDesktop::NativeDesktop(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

NativeDesktop::~NativeDesktop() = default;

Platform NativeDesktop::platform() {
    Parts& p = *parts_;
    return Platform{p.accessibility, p.desktop, p.unavailable, p.desktop, p.unavailable,
                    p.desktop,       p.permissions, p.unavailable, p.clock};
}

}  // namespace corvane
