#pragma once

#include <memory>
#include <optional>

#include "ComputerUseMacOS/permissions/PermissionSeam.hpp"
#include "ComputerUseMacOS/platform/Platform.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionKind.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionWindowCopy.hpp"

namespace corvane {

namespace gtkui {
class PermissionWindowController;
}

/// The permission window modes on GLib's main loop: with no initial permission, the onboarding window that
/// ends the application when it closes; with one, System Settings' pane and the drag assistant, ending when
/// that permission is granted or the assistant is closed.
class PermissionRuntime {
public:
    PermissionRuntime(std::optional<PermissionKind> initialPermission, const PermissionWindowCopy& copy,
                      Platform& platform, ApplicationIdentity app);
    ~PermissionRuntime();

    /// Opens the windows and asks for the first refresh. GTK must have been initialised.
    void didFinishLaunching();
    /// Runs the main loop until the application terminates.
    void run();
    void terminate();
    bool terminated() const { return terminated_; }

    gtkui::PermissionWindowController* windowController() { return windowController_.get(); }

private:
    struct State;
    void didBecomeActive();

    std::optional<PermissionKind> initialPermission_;
    PermissionWindowCopy copy_;
    std::shared_ptr<gtkui::PermissionWindowController> windowController_;
    std::unique_ptr<State> state_;
    bool terminated_ = false;
};

/// Opens the display for the toolkit; on failure, the line to write on standard error.
std::optional<std::string> openPermissionDisplay();

/// The whole permission window mode: opens the display (status 1 with one line on standard error when there is
/// none), makes the backend follow real time, runs the runtime, and answers the exit status.
int runPermissionMode(std::optional<PermissionKind> initialPermission, const PermissionWindowCopy& copy,
                      PlatformBackend& backend);

}  // namespace corvane
