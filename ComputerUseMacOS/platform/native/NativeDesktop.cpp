#include "ComputerUseMacOS/platform/native/NativeDesktop.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "ComputerUseMacOS/platform/native/AtspiAccessibility.hpp"
#include "ComputerUseMacOS/platform/native/NativeReferences.hpp"
#include "ComputerUseMacOS/platform/native/X11Desktop.hpp"
#include "ComputerUseMacOS/platform/native/X11EventSystem.hpp"
#include "ComputerUseMacOS/platform/native/X11Pasteboard.hpp"

namespace corvane {
namespace {

class RealClock final : public Clock {
public:
    double now() override {
        // Steady time cannot jump when the wall clock is set, but its zero point is arbitrary, so
        // only differences between two readings mean anything.
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override {
        // Zero or negative waits return at once, so a caller may pass a deadline minus now()
        // without testing it first.
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
};

class NativePermissions final : public PermissionProbes {
public:
    NativePermissions(AtspiAccessibility& accessibility, X11Desktop& desktop)
        : accessibility_(accessibility), desktop_(desktop) {}
    bool accessibilityTrusted() override { return accessibility_.treesExported(); }
    bool screenCaptureTrusted() override { return desktop_.canReadImages(); }
    // Nothing is requested from the user: this repeats the probe's one-pixel read and reports the
    // present state.
    bool requestScreenCaptureAccess() override { return desktop_.canReadImages(); }

private:
    AtspiAccessibility& accessibility_;
    X11Desktop& desktop_;
};

/// The private entry points: not offered on this desktop.
class UnavailableServices final : public PrivateEntryPoints {
public:
    bool resolveSymbol(const std::string&, const std::string&) override { return false; }
    void setWindowLocation(SyntheticEvent&, CGPoint) override {}
    int32_t postEventRecordTo(const ProcessSerialNumber&, const EventRecord&) override { return -1; }
    int32_t getProcessForPID(int32_t, ProcessSerialNumber&) override { return -1; }
};

/// The session bus's address as libdbus finds it without starting a bus: the variable, else the runtime
/// folder's socket; none when neither is there.
std::optional<std::string> sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        if (access(socket.c_str(), F_OK) == 0) return "unix:path=" + socket;
    }
    return std::nullopt;
}

/// Whether the session bus has the accessibility bus's launcher on it now. Only asks: the library would
/// otherwise have the session bus start a launcher, whose bus none of the running applications joined (they
/// look for it when they start), and every observation would then find no tree.
bool sessionBusHasAccessibilityLauncher() {
    const std::optional<std::string> address = sessionBusAddress();
    if (!address) return false;
    DBusErrorHolder error;
    DBusConnection* connection = dbus_connection_open_private(address->c_str(), &error.error);
    if (!connection) return false;
    bool owned = false;
    if (dbus_bus_register(connection, &error.error)) {
        owned = dbus_bus_name_has_owner(connection, "org.a11y.Bus", &error.error);
    }
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return owned;
}

/// Throws the one line that says why there is no accessibility bus to observe through, unless there is one: named
/// by the environment, announced on the display, or served on the session bus.
void requireAccessibilityBus(X11Desktop& desktop) {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) return;
    if (desktop.announcedAccessibilityBus()) return;
    if (sessionBusHasAccessibilityLauncher()) return;
    throw std::runtime_error(
        "no accessibility bus is running (AT_SPI_BUS_ADDRESS is not set, the X display has no AT_SPI_BUS and the "
        "session bus has no org.a11y.Bus); start at-spi-bus-launcher with the session, before the applications");
}

/// Stands between the display and the accessibility library in the backend's parts: constructed only when a bus runs.
struct RunningAccessibilityBus {
    explicit RunningAccessibilityBus(X11Desktop& desktop) { requireAccessibilityBus(desktop); }
};

const BackendDescription& nativeDescription() {
    static const BackendDescription described = [] {
        BackendDescription d;
        d.platform = "linux";
        d.supports.apps = {.list = true, .bundleIds = true, .pids = true};
        d.supports.windows = {.list = true, .targetById = true, .targetByIndex = true};
        d.supports.observation = {.screenshot = true, .elementFrames = true, .disabledState = true};
        // Foreground input through the X server, values and actions through the accessibility bus; the other
        // actions are not advertised until served and tested.
        d.supports.actions = {.click = true, .typeText = true, .typeTextElement = true, .pressKey = true,
                              .hotkey = true, .pasteText = true, .scroll = true, .drag = true, .setValue = true,
                              .performAction = true};
        d.windowListEngine = "x11";
        // The command key is the super key here, which applications leave to the desktop.
        d.pasteChord = "ctrl+v";
        d.messages.accessibilityPermission =
            "no application exports its accessibility tree on the accessibility bus (AT-SPI); start the "
            "application with its toolkit's accessibility switched on (GTK: NO_AT_BRIDGE unset; Qt: "
            "QT_ACCESSIBILITY=1; Chromium and Electron: --force-renderer-accessibility), then retry.";
        d.messages.accessibilityWindowsBlocked =
            "Its toolkit may have its accessibility switched off (GTK: NO_AT_BRIDGE unset; Qt: QT_ACCESSIBILITY=1; "
            "Chromium and Electron: --force-renderer-accessibility); restart the app with it on, then retry.";
        d.messages.screenCapturePermission =
            "the X server does not let this provider read window images; pass --no-screenshot to inspect "
            "accessibility state only.";
        d.messages.eventSourceUnavailable =
            "the X server offers no XTest extension to send pointer and key input through; no input was sent";
        d.messages.backgroundEntryPointsMissing =
            "background input is unavailable on X11: a window behind others can get input only as events sent to "
            "it (XSendEvent), which GTK applications drop and Chromium drops for a window not in front; retry with "
            "--restore-window to bring the app forward and use foreground input; no input was sent";
        d.messages.keyboardFocusAdvice = "bring it forward manually; the window manager may refuse activation";
        d.messages.actionFailed = "the application's accessibility bridge (AT-SPI) refused the action {action}";
        return d;
    }();
    return described;
}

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
        dbus_message_set_auto_start(message.get(), FALSE);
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
    RunningAccessibilityBus bus{desktop};
    AtspiAccessibility accessibility{desktop};
    NativePermissions permissions{accessibility, desktop};
    X11EventSystem events;
    X11Pasteboard pasteboard;
    UnavailableServices unavailable;
    RealClock clock;
};

std::unique_ptr<NativeDesktop> NativeDesktop::connect() {
    // Announced once the accessibility bus is known to run, so that the announcement cannot start one.
    auto parts = std::make_unique<Parts>();
    announceAccessibilityClient();
    return std::unique_ptr<NativeDesktop>(new NativeDesktop(std::move(parts)));
}

NativeDesktop::NativeDesktop(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// Defined here because deleting Parts needs its full definition, which the header lacks.
NativeDesktop::~NativeDesktop() = default;

Platform NativeDesktop::platform() {
    Parts& p = *parts_;
    return Platform{p.accessibility, p.desktop, p.events, p.desktop, p.pasteboard,
                    p.desktop,       p.permissions, p.unavailable, p.clock, nativeDescription()};
}

}  // namespace corvane
