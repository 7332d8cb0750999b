#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <gtk/gtk.h>

#include "ComputerUseMacOS/permissions/PermissionSeam.hpp"
#include "ComputerUseMacOS/permissions/gtk/PermissionDragAssistantController.hpp"
#include "ComputerUseMacOS/permissions/gtk/PermissionView.hpp"
#include "ComputerUseMacOS/platform/Platform.hpp"
#include "ComputerUseMacOSCore/concurrency/Executor.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionStatusRefreshCoordinator.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionWindowCopy.hpp"

namespace corvane::gtkui {

/// What the permission window needs from its application.
struct PermissionEnvironment {
    Platform& platform;
    ApplicationIdentity app;
    /// Where permission probes run (one at a time).
    Executor workerQueue;
    /// The GLib main loop.
    Executor mainQueue;
    PermissionStatusRefreshCoordinator::Probe probe;
    /// Ends the application.
    std::function<void()> terminate;
};

/// The onboarding window (300 × 315), its refresh coordinator and the drag assistant it opens.
class PermissionWindowController : public std::enable_shared_from_this<PermissionWindowController> {
public:
    static std::shared_ptr<PermissionWindowController> create(std::optional<PermissionKind> initialPermission,
                                                              const PermissionWindowCopy& copy,
                                                              bool terminateWhenDragAssistantCloses,
                                                              PermissionEnvironment& environment);
    ~PermissionWindowController();

    /// Shows the window centred on the main screen and brings it to the front.
    void showWindow();
    void showDragAssistant(PermissionKind permission);
    void closeDragAssistant();
    /// Asks the coordinator for a permission refresh.
    void refresh();
    /// Opens the System Settings pane of a permission through the workspace.
    void openSystemSettings(PermissionKind permission);
    /// The status handler: applies a new snapshot on the main loop.
    void handleStatus(const PermissionStatusSnapshot& snapshot);

    GtkWidget* window() const { return window_; }
    PermissionView& view() { return *view_; }
    const std::shared_ptr<PermissionDragAssistantController>& dragAssistant() const { return dragAssistant_; }

private:
    PermissionWindowController(std::optional<PermissionKind> initialPermission, const PermissionWindowCopy& copy,
                               bool terminateWhenDragAssistantCloses, PermissionEnvironment& environment);
    void build();
    void allow(PermissionKind permission);
    std::optional<CGRect> onboardingScreenVisibleFrame();

    std::shared_ptr<PermissionDragAssistantController> dragAssistant_;
    std::optional<PermissionKind> dragAssistantPermission_;
    std::optional<PermissionKind> initialPermission_;
    PermissionWindowCopy copy_;
    bool terminateWhenDragAssistantCloses_;
    std::shared_ptr<PermissionStatusRefreshCoordinator> permissionStatusRefresh_;

    PermissionEnvironment& environment_;
    GtkWidget* window_ = nullptr;
    std::unique_ptr<PermissionView> view_;
};

}  // namespace corvane::gtkui
