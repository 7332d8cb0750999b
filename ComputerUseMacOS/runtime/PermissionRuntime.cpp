#include "ComputerUseMacOS/runtime/PermissionRuntime.hpp"

#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>

#include "ComputerUseMacOS/permissions/PermissionStatus.hpp"
#include "ComputerUseMacOS/permissions/gtk/MainLoopTimers.hpp"
#include "ComputerUseMacOS/permissions/gtk/PermissionWindowController.hpp"
#include "ComputerUseMacOS/support/WorkQueue.hpp"

namespace corvane {

namespace {

/// Posts to the main loop, dropping tasks that run after `lifetime` ended: a probe result still queued when the
/// runtime goes must not reach it (or start another probe on its platform).
Executor mainQueueWhile(const std::shared_ptr<int>& lifetime) {
    return [alive = std::weak_ptr<int>(lifetime), post = gtkui::mainLoopExecutor()](std::function<void()> task) {
        post([alive, task = std::move(task)] {
            if (alive.lock()) task();
        });
    };
}

}  // namespace

struct PermissionRuntime::State {
    explicit State(Platform& platform, ApplicationIdentity app)
        : loop(g_main_loop_new(nullptr, FALSE)),
          environment{platform, std::move(app), worker.executor(), mainQueueWhile(lifetime),
                      [&platform] { return permissionStatusSnapshotSettled(platform); }, nullptr} {}
    ~State() { g_main_loop_unref(loop); }

    GMainLoop* loop;
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
    /// The serial queue of the refresh coordinator's probes.
    WorkQueue worker{1};
    gtkui::PermissionEnvironment environment;
    /// Some window of the application has the focus.
    bool active = false;
    std::function<void(bool)> activationChanged;
};

namespace {

/// Tracks whether any of the application's windows is active; the application becoming active again means
/// the user came back (from System Settings, typically).
void watchActivation(GtkWidget* window, std::function<void(bool)>* changed) {
    g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer callback) {
                         (*static_cast<std::function<void(bool)>*>(callback))(
                             gtk_window_is_active(GTK_WINDOW(object)));
                     }),
                     changed);
}

}  // namespace

PermissionRuntime::PermissionRuntime(std::optional<PermissionKind> initialPermission, const PermissionWindowCopy& copy,
                                     Platform& platform, ApplicationIdentity app)
    : initialPermission_(initialPermission), copy_(copy), state_(std::make_unique<State>(platform, std::move(app))) {
    state_->environment.terminate = [this] { terminate(); };
}

// Results still queued for the main loop hold the coordinator and reach the controller only weakly, so they may
// outlive it; the worker queue waits for a probe in flight.
PermissionRuntime::~PermissionRuntime() { windowController_.reset(); }

void PermissionRuntime::didFinishLaunching() {
    using gtkui::PermissionWindowController;
    windowController_ = PermissionWindowController::create(initialPermission_, copy_, initialPermission_.has_value(),
                                                           state_->environment);
    state_->activationChanged = [this](bool isActive) {
        if (isActive && !state_->active) didBecomeActive();
        state_->active = isActive;
    };
    watchActivation(windowController_->window(), &state_->activationChanged);
    if (!initialPermission_) {
        g_signal_connect(windowController_->window(), "hide", G_CALLBACK(+[](GtkWidget*, gpointer runtime) {
                             static_cast<PermissionRuntime*>(runtime)->terminate();
                         }),
                         this);
        windowController_->showWindow();
    } else {
        Platform& platform = state_->environment.platform;
        if (*initialPermission_ == PermissionKind::screenshots) platform.permissions.requestScreenCaptureAccess();
        windowController_->openSystemSettings(*initialPermission_);
        windowController_->showDragAssistant(*initialPermission_);
    }
    windowController_->refresh();
}

void PermissionRuntime::didBecomeActive() {
    if (windowController_ && !terminated_) windowController_->refresh();
}

void PermissionRuntime::run() {
    if (!terminated_) g_main_loop_run(state_->loop);
}

void PermissionRuntime::terminate() {
    terminated_ = true;
    g_main_loop_quit(state_->loop);
}

std::optional<std::string> openPermissionDisplay() {
    // The assistant is placed at exact screen coordinates, which only the X11 backend allows.
    gdk_set_allowed_backends("x11");
    const char* display = std::getenv("DISPLAY");
    if (gtk_init_check(nullptr, nullptr)) return std::nullopt;
    if (!display || !*display) {
        return std::string("corvane-computer-use-macos: cannot open the permission window: DISPLAY is not set\n");
    }
    return std::string("corvane-computer-use-macos: cannot open the permission window: cannot open display ") +
           display + "\n";
}

int runPermissionMode(std::optional<PermissionKind> initialPermission, const PermissionWindowCopy& copy,
                      PlatformBackend& backend) {
    if (auto error = openPermissionDisplay()) {
        std::fwrite(error->data(), 1, error->size(), stderr);
        return 1;
    }
    backend.followRealTime();
    Platform platform = backend.platform();
    g_set_prgname("corvane-computer-use-macos");
    g_set_application_name("Corvane Computer Use");
    PermissionRuntime runtime(initialPermission, copy, platform, ApplicationIdentity::current());
    runtime.didFinishLaunching();
    runtime.run();
    return 0;
}

}  // namespace corvane
