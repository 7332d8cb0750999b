/*
 * Builds and drives the permission window, linking the view's buttons, the status refresh and the
 * drag assistant. A click on a permission card reaches allow, which opens the settings pane and
 * starts an assistant for that permission. Refreshes go out through the coordinator and come back
 * as snapshots in handleStatus, which decides whether to close the assistant, end the application
 * or rebuild the view. Callbacks handed out here hold the controller weakly, so they do nothing
 * once it is gone.
 */
#include "ComputerUseMacOS/permissions/gtk/PermissionWindowController.hpp"

#include <utility>

#include "ComputerUseMacOS/permissions/gtk/PermissionStyle.hpp"
#include "ComputerUseMacOSCore/permissions/DragAssistantPlacement.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionStatusHandler.hpp"

namespace corvane::gtkui {
namespace {

// Shared by the window's size request, the view's content fitting and the centring, so the three
// stay in step.
constexpr CGSize windowSize{300, 315};

}  // namespace

std::shared_ptr<PermissionWindowController> PermissionWindowController::create(
    std::optional<PermissionKind> initialPermission, const PermissionWindowCopy& copy,
    bool terminateWhenDragAssistantCloses, PermissionEnvironment& environment) {
    // The constructor is private, which std::make_shared cannot reach, hence the plain new.
    std::shared_ptr<PermissionWindowController> controller(
        new PermissionWindowController(initialPermission, copy, terminateWhenDragAssistantCloses, environment));
    // Must follow the shared_ptr's construction: weak_from_this would be empty inside the
    // constructor, and every callback made in build would then do nothing.
    controller->build();
    return controller;
}

PermissionWindowController::PermissionWindowController(std::optional<PermissionKind> initialPermission,
                                                       const PermissionWindowCopy& copy,
                                                       bool terminateWhenDragAssistantCloses,
                                                       PermissionEnvironment& environment)
    : initialPermission_(initialPermission),
      copy_(copy),
      terminateWhenDragAssistantCloses_(terminateWhenDragAssistantCloses),
      environment_(environment) {}

PermissionWindowController::~PermissionWindowController() {
    dragAssistant_.reset();
    // The view holds raw pointers to widgets inside the window, so it goes before they are
    // destroyed.
    view_.reset();
    // GTK keeps its own reference to a toplevel window, so it has to be destroyed explicitly.
    if (window_) gtk_widget_destroy(window_);
}

void PermissionWindowController::build() {
    installPermissionStyle();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window_, "permission-window");
    gtk_window_set_title(GTK_WINDOW(window_), std::string(copy_.windowTitle).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(windowSize.width),
                                static_cast<int>(windowSize.height));
    // A window that cannot be resized takes its size from its request rather than its default
    // size, so both are set.
    gtk_widget_set_size_request(window_, static_cast<int>(windowSize.width), static_cast<int>(windowSize.height));
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    addStyleClass(window_, "corvane-background");
    if (GdkPixbuf* icon = applicationIconPixbuf(environment_.app.iconPath, 128)) {
        gtk_window_set_icon(GTK_WINDOW(window_), icon);
        // The window takes its own reference to the icon, so the one obtained here is released.
        g_object_unref(icon);
    }
    // Closing hides the window so that the controller stays its owner; the application decides what follows.
    std::weak_ptr<PermissionWindowController> weak = weak_from_this();
    // The handler returns TRUE, which stops GTK's default destruction, so window_ stays valid and
    // showWindow can present it again.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

    permissionStatusRefresh_ = PermissionStatusRefreshCoordinator::create(
        environment_.workerQueue, environment_.mainQueue, environment_.probe,
        [weak](const PermissionStatusSnapshot& snapshot) {
            if (auto self = weak.lock()) self->handleStatus(snapshot);
        });

    // The window keeps its 300 × 315 points whatever the content asks for: a scrolled window without scroll
    // bars does not pass its content's height on.
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_EXTERNAL);
    GtkWidget* viewport = gtk_viewport_new(nullptr, nullptr);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
    addStyleClass(viewport, "corvane-background");
    gtk_container_add(GTK_CONTAINER(scroller), viewport);
    gtk_container_add(GTK_CONTAINER(window_), scroller);
    // Shows only the content; the window itself stays hidden until showWindow.
    gtk_widget_show_all(scroller);
    view_ = std::make_unique<PermissionView>(
        viewport, windowSize, environment_.app.iconPath, copy_,
        [weak](PermissionKind permission) {
            if (auto self = weak.lock()) self->allow(permission);
        },
        [weak] {
            if (auto self = weak.lock()) {
                self->closeDragAssistant();
                // Goes through delete-event like the title bar's close button, so the window is
                // hidden, not destroyed.
                gtk_window_close(GTK_WINDOW(self->window_));
            }
        });
    // The first build has no snapshot yet; handleStatus supplies one later.
    view_->build();
}

void PermissionWindowController::showWindow() {
    const DisplayLayout layout = displayLayout(environment_.platform.capture);
    if (layout.mainScreen) {
        const CGRect& screen = layout.mainScreen->frame;
        // On a 1440 × 900 screen with its origin at 0,0 this gives x = (1440 - 300) / 2 = 570 and
        // y = (900 - 315) / 2 = 292.5.
        const CGRect centred{{screen.minX() + (screen.width() - windowSize.width) / 2,
                              screen.minY() + (screen.height() - windowSize.height) / 2},
                             windowSize};
        // AppKit measures y upwards from the bottom, while gtk_window_move expects a top-left
        // position; the casts then drop any fraction.
        const CGRect topLeft = layout.topLeftFrameForAppKitFrame(centred);
        gtk_window_move(GTK_WINDOW(window_), static_cast<int>(topLeft.minX()), static_cast<int>(topLeft.minY()));
    } else {
        gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    }
    gtk_window_present(GTK_WINDOW(window_));
}

void PermissionWindowController::refresh() { permissionStatusRefresh_->refresh(); }

void PermissionWindowController::openSystemSettings(PermissionKind permission) {
    environment_.platform.workspace.openURL(std::string(settingsPaneURL(permission)));
}

void PermissionWindowController::allow(PermissionKind permission) {
    // Screenshots alone have an access request to make before the settings pane opens.
    if (permission == PermissionKind::screenshots) environment_.platform.permissions.requestScreenCaptureAccess();
    openSystemSettings(permission);
    showDragAssistant(permission);
}

std::optional<CGRect> PermissionWindowController::onboardingScreenVisibleFrame() {
    // The onboarding window is centred on the main screen, shown or not.
    const DisplayLayout layout = displayLayout(environment_.platform.capture);
    if (!layout.mainScreen) return std::nullopt;
    return layout.mainScreen->visibleFrame;
}

void PermissionWindowController::showDragAssistant(PermissionKind permission) {
    // Keeps at most one assistant open. It also clears dragAssistantPermission_, so the new
    // permission must be stored afterwards.
    closeDragAssistant();
    dragAssistantPermission_ = permission;
    std::weak_ptr<PermissionWindowController> weak = weak_from_this();
    PermissionDragAssistantController::Callbacks callbacks;
    callbacks.onRefreshPermissions = [weak] {
        if (auto self = weak.lock()) self->refresh();
    };
    callbacks.onClose = [weak] {
        auto self = weak.lock();
        if (self && self->terminateWhenDragAssistantCloses_) self->environment_.terminate();
    };
    callbacks.terminate = environment_.terminate;
    dragAssistant_ = PermissionDragAssistantController::create(permission, copy_, onboardingScreenVisibleFrame(),
                                                               environment_.platform, environment_.app,
                                                               std::move(callbacks));
    dragAssistant_->startFollowingSettingsWindow();
}

void PermissionWindowController::closeDragAssistant() {
    if (dragAssistant_) dragAssistant_->close();
    dragAssistant_.reset();
    dragAssistantPermission_.reset();
}

void PermissionWindowController::handleStatus(const PermissionStatusSnapshot& snapshot) {
    // The permission counts only while an assistant exists, and the view's status is still the
    // previous one, so the decision can compare old with new.
    PermissionStatusHandler::Situation situation{initialPermission_, terminateWhenDragAssistantCloses_,
                                                 dragAssistant_ ? dragAssistantPermission_ : std::nullopt,
                                                 view_->permissionStatus()};
    const auto decision = PermissionStatusHandler::decide(situation, snapshot);
    if (decision.dismissAssistantAndRunOnClose) {
        // Emptying the member first means code run by close already sees no assistant, while the
        // local pointer keeps the object alive until close returns.
        auto assistant = std::exchange(dragAssistant_, nullptr);
        dragAssistantPermission_.reset();
        assistant->close();
        if (terminateWhenDragAssistantCloses_) environment_.terminate();
    }
    if (decision.clearAssistantPermission) dragAssistantPermission_.reset();
    if (decision.terminate) environment_.terminate();
    if (decision.closeAssistant) closeDragAssistant();
    if (decision.rebuildView) {
        // The snapshot is stored before build, which reads it. Without a rebuild it is not stored,
        // so the next decision still compares against the status last shown.
        view_->setPermissionStatus(snapshot);
        view_->build();
    }
}

}  // namespace corvane::gtkui
