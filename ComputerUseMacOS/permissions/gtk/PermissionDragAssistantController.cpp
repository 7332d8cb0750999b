/*
 * Builds an undecorated GTK panel with a draggable application tile and keeps it next to another
 * window whose frame is read from the window server. create() builds the hidden panel;
 * startFollowingSettingsWindow() then starts a repeating tick and a series of one-shot show
 * attempts. Both look the window up, let a core helper decide, and then move, show or raise the
 * panel. close() sets isDismissed_, which both paths check, and cancels the pending sources. Timer
 * and click callbacks hold weak pointers, so they do not keep the controller alive.
 */
#include "ComputerUseMacOS/permissions/gtk/PermissionDragAssistantController.hpp"

#include <utility>

#include "ComputerUseMacOS/permissions/gtk/MainLoopTimers.hpp"
#include "ComputerUseMacOS/permissions/gtk/PermissionStyle.hpp"
#include "ComputerUseMacOS/permissions/gtk/PermissionView.hpp"
#include "ComputerUseMacOSCore/permissions/DragAssistantFollowTick.hpp"
#include "ComputerUseMacOSCore/permissions/DragAssistantPlacement.hpp"
#include "ComputerUseMacOSCore/permissions/DragAssistantShowSchedule.hpp"

namespace corvane::gtkui {
namespace {

// Taken from the same panelSize that the placement calculations use, so the size requested from
// GTK and the size used for positioning agree.
constexpr int panelWidth = static_cast<int>(DragAssistantPlacement::panelSize.width);
constexpr int panelHeight = static_cast<int>(DragAssistantPlacement::panelSize.height);
// These numbers tie the two ends of a drag together: tile() registers the formats under them, and
// dragDataGet() gets the number back as `info`.
constexpr guint uriTarget = 0;
constexpr guint textTarget = 1;

// The icon is scaled to fit 64 × 64, and the hot spot (32, 32) puts the middle of a square icon
// under the pointer. If the file cannot be loaded, GTK's default drag icon stays.
void dragBegin(GtkWidget*, GdkDragContext* context, gpointer iconPath) {
    if (GdkPixbuf* icon = applicationIconPixbuf(*static_cast<std::string*>(iconPath), 64)) {
        gtk_drag_set_icon_pixbuf(context, icon, 32, 32);
        g_object_unref(icon);
    }
}

// Runs when the drop side asks for the data, not when the drag starts. The bound path serves both
// formats; `info` tells which one was requested.
void dragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer path) {
    const std::string& file = *static_cast<std::string*>(path);
    if (info == uriTarget) {
        const std::string uri = PermissionDragAssistantController::dragURI(file);
        // The array points into the local `uri`, which is enough because GTK encodes the strings
        // during the call. The null entry ends the list.
        gchar* uris[] = {const_cast<gchar*>(uri.c_str()), nullptr};
        gtk_selection_data_set_uris(data, uris);
    } else if (info == textTarget) {
        gtk_selection_data_set_text(data, file.c_str(), -1);
    }
}

// GLib calls this when the signal connection goes away, for example when the tile is destroyed. It
// frees the strings allocated in tile().
void deleteString(gpointer text, GClosure*) { delete static_cast<std::string*>(text); }

/// Presses on the tile start drags only; nothing moves the panel.
gboolean swallowPress(GtkWidget*, GdkEventButton*, gpointer) { return FALSE; }

}  // namespace

std::string PermissionDragAssistantController::dragURI(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string result = uri ? uri : "";
    g_free(uri);
    return result;
}

std::shared_ptr<PermissionDragAssistantController> PermissionDragAssistantController::create(
    PermissionKind permission, const PermissionWindowCopy& copy, std::optional<CGRect> fallbackVisibleFrame,
    Platform& platform, ApplicationIdentity app, Callbacks callbacks) {
    std::shared_ptr<PermissionDragAssistantController> controller(new PermissionDragAssistantController(
        fallbackVisibleFrame, platform, std::move(app), std::move(callbacks)));
    // build() cannot run in the constructor: it calls weak_from_this(), which gives an empty
    // pointer until a shared_ptr owns the object, and the close button would then do nothing.
    controller->build(permission, copy);
    return controller;
}

PermissionDragAssistantController::PermissionDragAssistantController(std::optional<CGRect> fallbackVisibleFrame,
                                                                     Platform& platform, ApplicationIdentity app,
                                                                     Callbacks callbacks)
    : fallbackVisibleFrame_(fallbackVisibleFrame),
      callbacks_(std::move(callbacks)),
      platform_(platform),
      app_(std::move(app)) {}

// Ids that are already zero are skipped. GTK itself keeps a toplevel window until it is destroyed,
// so the panel needs the explicit call.
PermissionDragAssistantController::~PermissionDragAssistantController() {
    for (guint& item : scheduledShowWorkItems_) cancelSource(item);
    cancelSource(followTimer_);
    if (panel_) gtk_widget_destroy(panel_);
}

// The root is an event box because a plain GtkBox has no window of its own, and the tile must
// receive the button presses that start a drag.
GtkWidget* PermissionDragAssistantController::tile() {
    GtkWidget* tile = gtk_event_box_new();
    gtk_widget_set_name(tile, "tile");
    addStyleClass(tile, "corvane-tile");
    gtk_widget_set_size_request(tile, -1, 42);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(tile), row);
    GtkWidget* icon = applicationIcon(app_.iconPath, 34, "CU");
    gtk_widget_set_valign(icon, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(icon, 16);
    GtkWidget* name = gtk_label_new("Corvane Computer Use");
    gtk_widget_set_name(name, "tile-name");
    addStyleClass(name, "corvane-tile-name");
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    gtk_widget_set_margin_start(name, 14);
    gtk_widget_set_margin_end(name, 20);
    gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), name, TRUE, TRUE, 0);

    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, uriTarget);
    gtk_target_list_add_text_targets(targets, textTarget);
    // The source is set up without targets and the list is attached afterwards, because the text
    // helper adds several text types under one number. The widget keeps its own reference to the
    // list, so the local one is dropped.
    gtk_drag_source_set(tile, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_set_target_list(tile, targets);
    gtk_target_list_unref(targets);
    // Each handler owns a copy of its string, so the drag callbacks do not reach into the
    // controller's members.
    g_signal_connect_data(tile, "drag-begin", G_CALLBACK(dragBegin), new std::string(app_.iconPath), deleteString,
                          GConnectFlags(0));
    g_signal_connect_data(tile, "drag-data-get", G_CALLBACK(dragDataGet), new std::string(app_.executablePath),
                          deleteString, GConnectFlags(0));
    g_signal_connect(tile, "button-press-event", G_CALLBACK(swallowPress), nullptr);
    return tile;
}

void PermissionDragAssistantController::build(PermissionKind permission, const PermissionWindowCopy& copy) {
    installPermissionStyle();
    panel_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(panel_, "drag-assistant");
    gtk_window_set_title(GTK_WINDOW(panel_), std::string(copy.dragWindowTitle).c_str());
    gtk_window_set_type_hint(GTK_WINDOW(panel_), GDK_WINDOW_TYPE_HINT_UTILITY);
    // The two hints cover different moments: accept_focus applies while the panel is on screen,
    // focus_on_map each time it appears. The follow tick can hide and show the panel repeatedly,
    // so both matter.
    gtk_window_set_accept_focus(GTK_WINDOW(panel_), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(panel_), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(panel_), TRUE);
    gtk_window_set_decorated(GTK_WINDOW(panel_), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(panel_), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(panel_), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(panel_), TRUE);
    // With this gravity gtk_window_move takes the coordinates as the window's top-left corner,
    // which is what moveTo() passes.
    gtk_window_set_gravity(GTK_WINDOW(panel_), GDK_GRAVITY_NORTH_WEST);
    gtk_window_set_default_size(GTK_WINDOW(panel_), panelWidth, panelHeight);
    gtk_widget_set_size_request(panel_, panelWidth, panelHeight);
    // Round corners need a compositor; without one the panel stays square rather than showing black corners.
    GdkScreen* screen = gtk_widget_get_screen(panel_);
    if (gdk_screen_is_composited(screen)) {
        // The visual has to be chosen before the window is realized. Making the window
        // app-paintable stops GTK from filling it with the theme background, which would show
        // behind the rounded corners.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(panel_, visual);
        gtk_widget_set_app_paintable(panel_, TRUE);
    }
    // Closing from outside (a window manager's close) is the close button's job.
    g_signal_connect(panel_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    GtkWidget* background = gtk_event_box_new();
    addStyleClass(background, "corvane-panel");
    gtk_container_add(GTK_CONTAINER(background), content);
    gtk_container_add(GTK_CONTAINER(panel_), background);

    // The first row is 30 points high from 4 points below the top: the close button (18 × 18) sits 10 points
    // from the top, and the instruction (up to two lines) is centred on it.
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(row, -1, 30);
    gtk_widget_set_margin_top(row, 4);
    gtk_box_pack_start(GTK_BOX(content), row, FALSE, FALSE, 0);

    GtkWidget* closeButton = gtk_button_new();
    gtk_widget_set_name(closeButton, "close");
    addStyleClass(closeButton, "corvane-close");
    gtk_button_set_relief(GTK_BUTTON(closeButton), GTK_RELIEF_NONE);
    gtk_button_set_image(GTK_BUTTON(closeButton), closeSymbol(std::string(copy.closeButtonDescription)));
    gtk_button_set_always_show_image(GTK_BUTTON(closeButton), TRUE);
    gtk_widget_set_tooltip_text(closeButton, std::string(copy.closeButtonDescription).c_str());
    gtk_widget_set_size_request(closeButton, 18, 18);
    gtk_widget_set_valign(closeButton, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(closeButton, 10);
    gtk_box_pack_start(GTK_BOX(row), closeButton, FALSE, FALSE, 0);
    std::weak_ptr<PermissionDragAssistantController> weak = weak_from_this();
    // The controller owns the panel and so this button; a shared pointer here would form a cycle.
    // The locked pointer keeps the controller alive while onClose runs, even if its owner lets go
    // of it there. close() comes first, so onClose already sees a dismissed panel.
    onClicked(closeButton, [weak] {
        if (auto self = weak.lock()) {
            self->close();
            if (self->callbacks_.onClose) self->callbacks_.onClose();
        }
    });

    // Any kind other than accessibility gets the screenshots instruction.
    const std::string instructionText(permission == PermissionKind::accessibility ? copy.dragAccessibilityInstruction
                                                                                  : copy.dragScreenshotsInstruction);
    GtkWidget* instruction = wrappingLabel(instructionText, {"corvane-instruction"});
    gtk_widget_set_name(instruction, "instruction");
    // GTK applies the line limit only to a label that both wraps and ellipsizes, so this depends
    // on wrappingLabel() and on the ellipsize mode set next.
    gtk_label_set_lines(GTK_LABEL(instruction), 2);
    gtk_label_set_ellipsize(GTK_LABEL(instruction), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(instruction), 0);
    gtk_widget_set_valign(instruction, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(instruction, 8);
    gtk_widget_set_margin_end(instruction, 16);
    gtk_box_pack_start(GTK_BOX(row), instruction, TRUE, TRUE, 0);

    GtkWidget* appTile = tile();
    gtk_widget_set_margin_start(appTile, 16);
    gtk_widget_set_margin_end(appTile, 16);
    gtk_box_pack_start(GTK_BOX(content), appTile, FALSE, FALSE, 0);
    // Shows the content but not panel_ itself, which stays hidden until showPanel() runs, after a
    // position has been set.
    gtk_widget_show_all(background);
}

// Calling this again restarts the following: the old timer is cancelled first, so two ticks never
// run side by side. If the controller is gone, the tick answers false and its source ends.
void PermissionDragAssistantController::startFollowingSettingsWindow() {
    if (isDismissed_) return;
    cancelSource(followTimer_);
    std::weak_ptr<PermissionDragAssistantController> weak = weak_from_this();
    followTimer_ = runEvery(DragAssistantFollowTick::intervalSeconds, [weak] {
        auto self = weak.lock();
        return self && self->followTick();
    });
    schedulePositionAndShow();
}

// Cancels what is left of an earlier series and starts a new one. The vector gets its full length
// before any timer is created, because each callback writes to its slot by index.
void PermissionDragAssistantController::schedulePositionAndShow() {
    for (guint& item : scheduledShowWorkItems_) cancelSource(item);
    scheduledShowWorkItems_.assign(DragAssistantShowSchedule::delaysSeconds.size(), 0);
    std::weak_ptr<PermissionDragAssistantController> weak = weak_from_this();
    for (size_t index = 0; index < DragAssistantShowSchedule::delaysSeconds.size(); ++index) {
        scheduledShowWorkItems_[index] = runAfter(DragAssistantShowSchedule::delaysSeconds[index], [weak, index] {
            if (auto self = weak.lock()) {
                // GLib removes a one-shot source once its callback returns. Clearing the id first
                // keeps a later cancelSource() from trying to remove a source that no longer
                // exists.
                self->scheduledShowWorkItems_[index] = 0;
                self->showAttempt(index);
            }
        });
    }
}

// Once one attempt has made the panel visible, the later ones return here for as long as it stays
// visible.
void PermissionDragAssistantController::showAttempt(size_t index) {
    if (isDismissed_ || panelVisible()) return;
    const auto state = systemSettingsWindowState();
    std::optional<std::string> frontmost;
    // The frontmost application is looked up only on the last attempt, and only if the settings
    // window was not found. With three delays that is index 2, since 2 + 1 == 3.
    if (!state && index + 1 == DragAssistantShowSchedule::delaysSeconds.size()) {
        if (auto application = platform_.workspace.frontmostApplication()) frontmost = application->bundleIdentifier;
    }
    switch (DragAssistantShowSchedule::attempt(index, isDismissed_, panelVisible(), state.has_value(), frontmost)) {
    case DragAssistantShowSchedule::Attempt::nothing:
        return;
    case DragAssistantShowSchedule::Attempt::showNearSettingsWindow:
        // Relies on attempt() choosing this case only when it was told that a window state exists;
        // `state` is not checked again.
        positionNearSettingsWindow(state->frame);
        break;
    case DragAssistantShowSchedule::Attempt::showAtFallback:
        moveTo(DragAssistantPlacement::fallbackOrigin(DragAssistantPlacement::panelSize, fallbackVisibleFrame_,
                                                      displayLayout(platform_.capture)));
        break;
    }
    if (!isDismissed_) showPanel();
}

// The return value goes to the timer: true keeps it ticking, false ends it. The decision's parts
// are handled in a fixed order, with stopping and terminating first because they exclude the rest.
bool PermissionDragAssistantController::followTick() {
    DragAssistantFollowTick::Situation situation{isDismissed_, panel_ != nullptr, panelVisible(),
                                                 hasSeenSettingsWindow_};
    // The lookup lists windows and reads the display layout, so it is skipped when the panel is
    // dismissed or absent.
    const auto state = situation.dismissed || !situation.hasPanel ? std::nullopt : systemSettingsWindowState();
    const auto decision = DragAssistantFollowTick::decide(situation, state);
    if (decision.stopTimer) {
        // Returning false already ends the source, so the id is only cleared, not cancelled.
        followTimer_ = 0;
        return false;
    }
    if (decision.terminate) {
        if (callbacks_.terminate) callbacks_.terminate();
        return true;
    }
    // This outlasts the tick and is fed into the next Situation, which lets the decision tell a
    // window that has gone away from one that has not appeared yet.
    if (decision.markSeen) hasSeenSettingsWindow_ = true;
    if (decision.hidePanel) hidePanel();
    if (decision.refreshPermissions && callbacks_.onRefreshPermissions) callbacks_.onRefreshPermissions();
    // The refresh callback runs the owner's code, which may call close(), so the flag is read
    // again before the panel is moved. In that case the timer has been removed, and returning true
    // does not revive it.
    if (decision.positionAndShow && !isDismissed_) {
        positionNearSettingsWindow(state->frame);
        if (!isDismissed_) showPanel();
    }
    return true;
}

// Nothing is cached: each call reads the window list and the display layout afresh, so moved
// windows and changed displays are picked up.
std::optional<SystemSettingsWindowState> PermissionDragAssistantController::systemSettingsWindowState() {
    return SystemSettingsWindowState::find(settingsWindowListEntries(platform_.windowServer),
                                           displayLayout(platform_.capture));
}

void PermissionDragAssistantController::positionNearSettingsWindow(const CGRect& settingsFrame) {
    if (!panel_) return;
    moveTo(DragAssistantPlacement::originNearSettingsWindow(settingsFrame, DragAssistantPlacement::panelSize,
                                                            displayLayout(platform_.capture)));
}

// AppKit measures y upwards to the bottom edge, so the conversion needs the panel's height as well
// as its origin. On a single display 1000 high, a panel 100 high with its bottom at 50 has its top
// at 1000 - 50 - 100 = 850. Fractions are cut off, as GTK moves windows by whole pixels.
void PermissionDragAssistantController::moveTo(CGPoint appKitOrigin) {
    // The display's root window has a top-left origin in the seam's screen coordinates.
    const CGRect frame =
        displayLayout(platform_.capture).topLeftFrameForAppKitFrame({appKitOrigin, DragAssistantPlacement::panelSize});
    gtk_window_move(GTK_WINDOW(panel_), static_cast<int>(frame.minX()), static_cast<int>(frame.minY()));
}

// The raise is separate from the show, so a panel that is already visible also comes back to the
// front. The GdkWindow is null until the panel has been realized.
void PermissionDragAssistantController::showPanel() {
    if (!gtk_widget_get_visible(panel_)) gtk_widget_show(panel_);
    if (GdkWindow* window = gtk_widget_get_window(panel_)) gdk_window_raise(window);
}

void PermissionDragAssistantController::hidePanel() {
    if (panelVisible()) gtk_widget_hide(panel_);
}

// The panel is hidden, not destroyed, so panel() stays valid until the destructor. Nothing resets
// isDismissed_, so following again after this takes a new controller.
void PermissionDragAssistantController::close() {
    isDismissed_ = true;
    for (guint& item : scheduledShowWorkItems_) cancelSource(item);
    scheduledShowWorkItems_.clear();
    cancelSource(followTimer_);
    if (panel_) gtk_widget_hide(panel_);
}

}  // namespace corvane::gtkui
