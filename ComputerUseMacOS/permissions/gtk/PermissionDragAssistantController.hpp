#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "ComputerUseMacOS/permissions/PermissionSeam.hpp"
#include "ComputerUseMacOS/platform/Platform.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionKind.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionWindowCopy.hpp"
#include "ComputerUseMacOSCore/permissions/SystemSettingsWindowState.hpp"

namespace corvane::gtkui {

/// The drag assistant: a floating panel that does not take focus, placed inside the bottom-right corner of
/// the System Settings window, with an instruction and a tile that drags this application into the list.
/// Everything runs on the GLib main loop.
class PermissionDragAssistantController : public std::enable_shared_from_this<PermissionDragAssistantController> {
public:
    struct Callbacks {
        std::function<void()> onRefreshPermissions;
        std::function<void()> onClose;
        /// Ends the application (the Settings window went away after it had been seen).
        std::function<void()> terminate;
    };

    static std::shared_ptr<PermissionDragAssistantController> create(PermissionKind permission,
                                                                      const PermissionWindowCopy& copy,
                                                                      std::optional<CGRect> fallbackVisibleFrame,
                                                                      Platform& platform, ApplicationIdentity app,
                                                                      Callbacks callbacks);
    ~PermissionDragAssistantController();

    /// Starts the follow tick (every 0.35 s) and the show attempts, unless dismissed.
    void startFollowingSettingsWindow();
    void schedulePositionAndShow();
    void positionNearSettingsWindow(const CGRect& settingsFrame);
    std::optional<SystemSettingsWindowState> systemSettingsWindowState();
    /// Stops following and closes the panel.
    void close();

    GtkWidget* panel() const { return panel_; }
    bool panelVisible() const { return panel_ && gtk_widget_get_visible(panel_); }
    bool isDismissed() const { return isDismissed_; }

    /// What the tile's drag carries: the application's file URL, and its path as text.
    static std::string dragURI(const std::string& path);

private:
    PermissionDragAssistantController(std::optional<CGRect> fallbackVisibleFrame, Platform& platform,
                                      ApplicationIdentity app, Callbacks callbacks);
    void build(PermissionKind permission, const PermissionWindowCopy& copy);
    GtkWidget* tile();
    void showAttempt(size_t index);
    bool followTick();
    void moveTo(CGPoint appKitOrigin);
    void showPanel();
    void hidePanel();

    std::optional<CGRect> fallbackVisibleFrame_;
    Callbacks callbacks_;
    bool hasSeenSettingsWindow_ = false;
    guint followTimer_ = 0;
    bool isDismissed_ = false;
    std::vector<guint> scheduledShowWorkItems_;

    Platform& platform_;
    ApplicationIdentity app_;
    GtkWidget* panel_ = nullptr;
};

}  // namespace corvane::gtkui
