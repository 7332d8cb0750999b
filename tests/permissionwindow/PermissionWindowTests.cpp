/*
 * Exercises the permission window and the drag assistant with real GTK windows on a test X server,
 * while permissions, System Settings and the other applications come from a simulated desktop. A
 * test writes a scene as JSON with timed events, launches the runtime on it and runs the main loop
 * until a condition holds or a time limit passes. Results are read from widgets, from screen
 * pixels and from the runtime's terminated flag. The last test starts the executable as separate
 * processes, whose windows it finds and clicks through Xlib.
 */
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "ComputerUseMacOS/permissions/gtk/PermissionDragAssistantController.hpp"
#include "ComputerUseMacOS/permissions/gtk/PermissionWindowController.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/runtime/PermissionRuntime.hpp"
#include "tests/permissionwindow/XvfbDisplay.hpp"
#include "tests/support/TemporaryDirectory.hpp"

// POSIX leaves this declaration to the program; WindowModeProcess copies the environment from it.
extern char** environ;

namespace corvane {
namespace {

using testing::findWidget;
using testing::labelText;
using testing::runMainLoopUntil;
using testing::screenPixel;

/// A 1280 × 800 screen like the test display, System Settings with its privacy window (closed until a
/// Settings link is opened, or open from the start), and an editor that can cover it.
std::string scene(const std::string& permissions, bool settingsOpen, const std::string& timeline = "",
                  bool linkOpensSettings = true) {
    // The permissions go in as raw JSON. The extra timeline is appended after the first entry, so
    // it must begin with a comma. Without linkOpensSettings that entry waits for a never: URL,
    // which the Settings link is not, so the link opens nothing.
    return R"({
  "screens": [{"frame": [0, 0, 1280, 800], "visibleFrame": [0, 25, 1280, 775]}],
  "permissions": )" + permissions + R"(,
  "applications": [
    {"pid": 900, "name": "System Settings", "bundleId": "com.apple.SystemSettings", "active": )" +
           (settingsOpen ? "true" : "false") + R"(,
     "windows": [{"id": "settings", "title": "Privacy & Security", "windowNumber": 90,
                  "frame": [300, 120, 700, 520], "open": )" + (settingsOpen ? "true" : "false") + R"(},
                 {"id": "sheet", "title": "Sheet", "windowNumber": 91, "frame": [300, 120, 500, 300], "open": false}]},
    {"pid": 901, "name": "Editor", "bundleId": "org.example.editor",
     "windows": [{"id": "editor", "title": "Notes", "windowNumber": 95, "frame": [0, 0, 1280, 800], "open": false}]}
  ],
  "timeline": [
    {"after": {"openURL": ")" + std::string(linkOpensSettings ? "x-apple.systempreferences:" : "never:") +
           R"("}, "delay": 0.2, "do": [{"open": "settings"}, {"activate": 900}]})" + timeline + R"(
  ]
})";
}

const std::string bothDenied = R"({"accessibility": "denied", "screenRecording": "denied"})";
const std::string bothGranted = R"({"accessibility": "granted", "screenRecording": "granted"})";

ApplicationIdentity testApplication() {
    ApplicationIdentity app = ApplicationIdentity::current();
    // Taken from the source tree, so the icon is found without an installation.
    app.iconPath = std::string(CORVANE_SOURCE_DIR) + "/resources/AppIcon.png";
    return app;
}

/// The permission runtime on a simulated desktop, with real windows on the test's X server.
class PermissionWindow : public ::testing::Test {
protected:
    void SetUp() override { testing::XvfbDisplay::start(); }

    // Builds desktop, platform and runtime in this order, as each is made from the one before. An
    // empty initial permission starts general mode with the onboarding window; a given one starts
    // the assistant for that permission alone. The desktop follows real time, so delays in a scene
    // are real seconds.
    void launch(const std::string& sceneText, std::optional<PermissionKind> initial,
                const PermissionWindowCopy& copy = PermissionWindowCopy::english(),
                ApplicationIdentity app = testApplication()) {
        desktop = SimulatedDesktop::fromSceneText(sceneText, "test scene");
        desktop->followRealTime();
        platform = std::make_unique<Platform>(desktop->platform());
        runtime = std::make_unique<PermissionRuntime>(initial, copy, *platform, std::move(app));
        runtime->didFinishLaunching();
    }
    // Borrowed from the controller: not to be used after the runtime is reset.
    GtkWidget* window() { return runtime->windowController()->window(); }
    // Empty while no assistant is open, also after a grant has closed it.
    std::shared_ptr<gtkui::PermissionDragAssistantController> assistant() {
        return runtime->windowController()->dragAssistant();
    }
    // The window shows its checking state until the first probes settle, which takes up to 2
    // seconds for a denied answer; the default limit leaves room for that.
    bool waitForStatus(double seconds = 5) {
        return runMainLoopUntil(seconds, [&] { return runtime->windowController()->view().permissionStatus().has_value(); });
    }
    // False both without an assistant and with one whose panel is hidden.
    bool panelShown() { return assistant() && assistant()->panelVisible(); }
    // Takes things apart in the reverse order of launch, so nothing loses what it was built on. A
    // second call finds null pointers and does nothing, which lets a test call it before the
    // framework does.
    void TearDown() override {
        runtime.reset();
        platform.reset();
        desktop.reset();
    }

    std::unique_ptr<SimulatedDesktop> desktop;
    std::unique_ptr<Platform> platform;
    std::unique_ptr<PermissionRuntime> runtime;
};

TEST_F(PermissionWindow, StatesTextsSizeAndScreenshotsInBothLanguages) {
    struct Language {
        const char* name;
        const PermissionWindowCopy& copy;
    };
    for (const Language& language : {Language{"en", PermissionWindowCopy::english()},
                                     Language{"zh", PermissionWindowCopy::chinese()}}) {
        SCOPED_TRACE(language.name);
        const PermissionWindowCopy& copy = language.copy;
        // With both permissions denied the probes take their full time, which leaves the checking
        // state on screen long enough to inspect.
        launch(scene(bothDenied, false), std::nullopt, copy);
        ASSERT_TRUE(runMainLoopUntil(2, [&] { return gtk_widget_get_mapped(window()); }));
        auto& controller = *runtime->windowController();

        EXPECT_EQ(labelText(window(), "title"), copy.checkingTitle);
        EXPECT_EQ(labelText(window(), "subtitle"), copy.checkingSubtitle);
        GtkWidget* spinner = findWidget(window(), "spinner");
        ASSERT_TRUE(spinner);
        gboolean spinning = FALSE;
        g_object_get(spinner, "active", &spinning, nullptr);
        EXPECT_TRUE(spinning);
        EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(window())), copy.windowTitle);
        const auto checking = testing::takeScreenshot(window(), std::string("window-checking-") + language.name);
        EXPECT_EQ(checking.width, 300);
        EXPECT_EQ(checking.height, 315);
        EXPECT_GT(checking.distinctColours, 20);

        ASSERT_TRUE(waitForStatus());
        EXPECT_EQ(labelText(window(), "title"), copy.enableTitle);
        EXPECT_EQ(labelText(window(), "subtitle"), copy.permissionSubtitle);
        EXPECT_FALSE(findWidget(window(), "spinner"));
        EXPECT_EQ(labelText(window(), "card-title-accessibility"), copy.accessibilityTitle);
        EXPECT_EQ(labelText(window(), "card-detail-accessibility"), copy.accessibilityDetail);
        EXPECT_EQ(labelText(window(), "card-title-screenshots"), copy.screenshotsTitle);
        EXPECT_EQ(labelText(window(), "card-detail-screenshots"), copy.screenshotsDetail);
        GtkWidget* allow = findWidget(window(), "allow-screenshots");
        ASSERT_TRUE(allow);
        EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(allow)), copy.allowButton);
        // Cards in order: Accessibility above Screenshots.
        testing::runMainLoopFor(0.2);
        // Sizes are valid only after the loop has laid out the rebuilt cards, hence the short run
        // before this.
        GtkAllocation accessibilityCard, screenshotsCard;
        gtk_widget_get_allocation(findWidget(window(), "card-accessibility"), &accessibilityCard);
        gtk_widget_get_allocation(findWidget(window(), "card-screenshots"), &screenshotsCard);
        EXPECT_LT(accessibilityCard.y, screenshotsCard.y);
        EXPECT_EQ(accessibilityCard.height, 62);
        EXPECT_EQ(screenshotsCard.height, 62);
        // Both cards whole inside the window, 20 points clear of its bottom edge.
        int cardX = 0, cardY = 0;
        // Turns the card's own origin into window coordinates. With a height of 62 the card must
        // start at y 233 or above to end by 295.
        ASSERT_TRUE(gtk_widget_translate_coordinates(findWidget(window(), "card-screenshots"), window(), 0, 0,
                                                     &cardX, &cardY));
        EXPECT_LE(cardY + screenshotsCard.height, 315 - 20);
        EXPECT_GE(controller.view().titleFontSize(), 15);
        const auto missing = testing::takeScreenshot(window(), std::string("window-missing-") + language.name);
        EXPECT_EQ(missing.width, 300);
        EXPECT_EQ(missing.height, 315);

        // Hands a status straight to the controller, past the probes: the scene itself still
        // denies both.
        controller.handleStatus({true, false});
        EXPECT_FALSE(findWidget(window(), "card-accessibility"));
        EXPECT_TRUE(findWidget(window(), "card-screenshots"));
        // The count shows whether the view was built again, which equal widget contents alone
        // could not tell.
        const int builds = controller.view().builds();
        controller.handleStatus({true, false});
        EXPECT_EQ(controller.view().builds(), builds) << "an equal snapshot rebuilds nothing";

        controller.handleStatus({true, true});
        EXPECT_EQ(labelText(window(), "title"), copy.readyTitle);
        EXPECT_EQ(labelText(window(), "subtitle"), copy.readySubtitle);
        GtkWidget* done = findWidget(window(), "done");
        ASSERT_TRUE(done);
        EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(done)), copy.doneButton);
        const auto ready = testing::takeScreenshot(window(), std::string("window-ready-") + language.name);
        EXPECT_EQ(ready.width, 300);
        EXPECT_EQ(ready.height, 315);
        EXPECT_GT(ready.distinctColours, 20);
        // Ends this language's runtime before the next launch, which replaces the desktop first
        // and would pull it from under a runtime still in use.
        TearDown();
    }
}

TEST_F(PermissionWindow, DoneClosesTheWindowAndQuits) {
    launch(scene(bothGranted, false), std::nullopt);
    // Looks the widget up anew on each pass, because the view is rebuilt when the status arrives.
    ASSERT_TRUE(runMainLoopUntil(5, [&] { return findWidget(window(), "done") != nullptr; }));
    gtk_button_clicked(GTK_BUTTON(findWidget(window(), "done")));
    EXPECT_TRUE(runMainLoopUntil(1, [&] { return runtime->terminated(); }));
    // Termination is a flag here and the runtime still exists, so the hidden window can be asked.
    EXPECT_FALSE(gtk_widget_get_visible(window()));
}

TEST_F(PermissionWindow, AllowOpensSettingsShowsTheAssistantAndAGrantMakesItReady) {
    // The link opens Settings after 0.2 seconds and grants both permissions after 1.0, so the
    // panel has time to appear in between.
    launch(scene(bothDenied, false, R"(, {"after": {"openURL": "x-apple"}, "delay": 1.0,
        "do": [{"grant": "accessibility"}, {"grant": "screenRecording"}]})"),
           std::nullopt);
    ASSERT_TRUE(waitForStatus());
    gtk_button_clicked(GTK_BUTTON(findWidget(window(), "allow-accessibility")));
    // Checked with no main loop run in between: the click itself must open the link.
    EXPECT_EQ(desktop->openedURLs(), std::vector<std::string>{
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"});
    ASSERT_TRUE(runMainLoopUntil(2, [&] { return panelShown(); }));
    // Granted one second after the link: the follow tick's refresh closes the assistant and shows Ready.
    ASSERT_TRUE(runMainLoopUntil(6, [&] { return labelText(window(), "title") == "Computer Use is Ready"; }));
    // General mode: the assistant goes, but the program stays until the user presses Done.
    EXPECT_FALSE(assistant());
    EXPECT_FALSE(runtime->terminated());
}

TEST_F(PermissionWindow, AssistantSitsInTheSettingsWindowsCornerAndFollowsIt) {
    // A real window with the frame of the simulated Settings window, there for the screenshot.
    GtkWidget* standIn = testing::settingsStandIn(300, 120, 700, 520);
    launch(scene(bothDenied, true, R"(, {"at": 1.2, "do": [{"move": "settings", "frame": [100, 50, 700, 520]}]})"),
           PermissionKind::accessibility);
    EXPECT_FALSE(gtk_widget_get_visible(window())) << "single-permission mode shows no onboarding window";
    ASSERT_TRUE(runMainLoopUntil(1, [&] { return panelShown(); }));
    // The position and the screenshot need a window the X server has mapped, which may come a
    // little after panelVisible turns true. The expected corner is 1000 - 390 - 18 = 592 and 640 -
    // 92 - 18 = 530.
    runMainLoopUntil(0.3, [&] { return gtk_widget_get_mapped(assistant()->panel()); });
    // Settings spans x 300...1000 and y 120...640: the panel's 390 × 92 sits 18 points inside its corner.
    EXPECT_EQ(testing::rootPosition(assistant()->panel()), std::make_pair(592, 530));
    const auto shot = testing::takeScreenshot(assistant()->panel(), "drag-assistant-en");
    EXPECT_EQ(shot.width, 390);
    EXPECT_EQ(shot.height, 92);
    EXPECT_GT(shot.distinctColours, 20);
    EXPECT_EQ(labelText(assistant()->panel(), "instruction"), PermissionWindowCopy::english().dragAccessibilityInstruction);
    EXPECT_EQ(labelText(assistant()->panel(), "tile-name"), "Corvane Computer Use");
    const auto beside = testing::takeScreenScreenshot(280, 100, 740, 560, "drag-assistant-beside-settings-en");
    EXPECT_EQ(beside.width, 740);
    gtk_widget_destroy(standIn);
    // After the move Settings ends at x 800 and y 570, so the corner gives 800 - 390 - 18 = 392
    // and 570 - 92 - 18 = 460.
    EXPECT_TRUE(runMainLoopUntil(2, [&] { return testing::rootPosition(assistant()->panel()) == std::make_pair(392, 460); }));
}

TEST_F(PermissionWindow, AssistantHidesWhileSettingsIsCoveredAndQuitsWhenSettingsCloses) {
    launch(scene(bothDenied, true, R"(,
        {"at": 3.0, "do": [{"open": "editor"}, {"activate": 901}]},
        {"at": 4.5, "do": [{"close": "editor"}]},
        {"at": 6.0, "do": [{"close": "settings"}]})"),
           PermissionKind::screenshots);
    ASSERT_TRUE(runMainLoopUntil(1, [&] { return panelShown(); }));
    EXPECT_EQ(labelText(assistant()->panel(), "instruction"), PermissionWindowCopy::english().dragScreenshotsInstruction);
    // The editor covers Settings only after the last show attempt (2.5 s), which shows the panel whenever
    // Settings exists: before then, a panel shown again would not prove that uncovering showed it.
    ASSERT_TRUE(runMainLoopUntil(3.6, [&] { return !panelShown(); })) << "covered by the editor";
    // Counted from about 3.0 seconds this limit ends near 5.5, between the editor's closing at 4.5
    // and that of Settings at 6.0.
    ASSERT_TRUE(runMainLoopUntil(2.5, [&] { return panelShown(); })) << "uncovered again";
    EXPECT_FALSE(runtime->terminated());
    ASSERT_TRUE(runMainLoopUntil(2.5, [&] { return runtime->terminated(); })) << "Settings closed after it was seen";
}

TEST_F(PermissionWindow, FallbackPositionWhenSettingsIsFrontmostWithoutALargeWindow) {
    // The link opens nothing here. Instead a 500 × 300 sheet of the frontmost Settings appears,
    // which is too small to anchor the panel.
    launch(scene(bothDenied, false, R"(, {"at": 0.05, "do": [{"open": "sheet"}, {"activate": 900}]})", false),
           PermissionKind::accessibility);
    // Waits until shortly before the attempt at 2.5 seconds, and stops early if the panel shows
    // too soon.
    runMainLoopUntil(2.3, [&] { return panelShown(); });
    EXPECT_FALSE(panelShown()) << "only the last attempt, at 2.5 s, uses the fallback";
    ASSERT_TRUE(runMainLoopUntil(1, [&] { return panelShown(); }));
    // Mapped first, for the position checked next: (1280 - 390) / 2 = 445 and 800 - 24 - 92 = 684.
    runMainLoopUntil(0.3, [&] { return gtk_widget_get_mapped(assistant()->panel()); });
    // Centred, 24 points above the bottom of the visible frame (y 25...800).
    EXPECT_EQ(testing::rootPosition(assistant()->panel()), std::make_pair(445, 684));
}

TEST_F(PermissionWindow, CloseButtonClosesTheAssistantAndQuitsInSinglePermissionMode) {
    launch(scene(bothDenied, true), PermissionKind::accessibility);
    ASSERT_TRUE(runMainLoopUntil(1, [&] { return panelShown(); }));
    // Keeps a reference of its own, so the assistant can still be asked if the window controller
    // lets it go on closing.
    auto panel = assistant();
    GtkWidget* close = findWidget(panel->panel(), "close");
    ASSERT_TRUE(close);
    // Emits the click signal at once, so the effects can be checked without running the loop.
    gtk_button_clicked(GTK_BUTTON(close));
    EXPECT_TRUE(panel->isDismissed());
    EXPECT_FALSE(panel->panelVisible());
    EXPECT_TRUE(runtime->terminated());
}

TEST_F(PermissionWindow, GrantedInitialPermissionQuitsAfterTheFirstProbeWithoutAWindow) {
    launch(scene(bothGranted, false), PermissionKind::accessibility);
    ASSERT_TRUE(runMainLoopUntil(3, [&] { return runtime->terminated(); }));
    // The onboarding window exists in this mode too, but must stay hidden.
    EXPECT_FALSE(gtk_widget_get_visible(window()));
    EXPECT_FALSE(panelShown());
}

TEST_F(PermissionWindow, MissingIconsFallBackToText) {
    ApplicationIdentity app = testApplication();
    app.iconPath = "/nonexistent/AppIcon.png";
    const char* emptyPath[] = {"/nonexistent-icons"};
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** savedPath = nullptr;
    gint savedCount = 0;
    // The default icon theme is shared by the whole test process; the old path is saved here and
    // put back at the end for later tests.
    gtk_icon_theme_get_search_path(theme, &savedPath, &savedCount);
    gtk_icon_theme_set_search_path(theme, emptyPath, 1);
    launch(scene(bothDenied, false), std::nullopt, PermissionWindowCopy::english(), app);
    ASSERT_TRUE(waitForStatus());
    GtkWidget* icon = findWidget(window(), "app-icon");
    ASSERT_TRUE(icon);
    // A label in the place of an image shows that the text fallback was taken.
    EXPECT_TRUE(GTK_IS_LABEL(icon));
    GtkWidget* symbol = findWidget(window(), "symbol-accessibility");
    ASSERT_TRUE(symbol);
    EXPECT_TRUE(GTK_IS_LABEL(symbol));
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(symbol)), std::string("A"));
    const auto shot = testing::takeScreenshot(window(), "window-without-icons");
    EXPECT_EQ(shot.width, 300);
    EXPECT_GT(shot.distinctColours, 10);
    gtk_icon_theme_set_search_path(theme, const_cast<const gchar**>(savedPath), savedCount);
    g_strfreev(savedPath);
}

/// A window that accepts a copy drop of a file URL or text, fetching both and noting what came.
struct DropTarget {
    GtkWidget* window = nullptr;
    std::vector<std::string> uris;
    std::string text;
    GdkDragAction action = GdkDragAction(0);
    // Set after the second of the two fetches, so a wait on it covers both uris and text.
    bool finished = false;

    DropTarget(int x, int y) {
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_window_set_default_size(GTK_WINDOW(window), 200, 150);
        gtk_window_move(GTK_WINDOW(window), x, y);
        GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
        // The last argument, 0 for URIs and 1 for text, comes back as info in drag-data-received
        // and tells the two answers apart.
        gtk_target_list_add_uri_targets(targets, 0);
        gtk_target_list_add_text_targets(targets, 1);
        // Motion and highlight are left to GTK, the drop is not: its default handling would fetch
        // one format and finish the drag.
        gtk_drag_dest_set(window, GtkDestDefaults(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_HIGHLIGHT), nullptr, 0,
                          GDK_ACTION_COPY);
        gtk_drag_dest_set_target_list(window, targets);
        gtk_target_list_unref(targets);
        // The unary plus turns the captureless lambda into the plain function pointer that
        // G_CALLBACK can cast. Returning TRUE accepts the drop.
        g_signal_connect(window, "drag-drop", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, int, int,
                                                             guint time, gpointer) {
                             gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
                             return TRUE;
                         }),
                         nullptr);
        // Passes this as user data, so the object must stay at its address while the window lives.
        g_signal_connect(window, "drag-data-received",
                         G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, int, int, GtkSelectionData* data,
                                        guint info, guint time, gpointer self) {
                             auto& target = *static_cast<DropTarget*>(self);
                             target.action = gdk_drag_context_get_selected_action(context);
                             // First answer: the URIs. The text is asked for next, and the drag
                             // stays open because this path does not finish it.
                             if (info == 0) {
                                 gchar** uris = gtk_selection_data_get_uris(data);
                                 // The list is null when the data holds no URIs; the loop then
                                 // does nothing, and g_strfreev accepts null.
                                 for (gchar** uri = uris; uri && *uri; ++uri) target.uris.emplace_back(*uri);
                                 g_strfreev(uris);
                                 gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("UTF8_STRING"),
                                                   time);
                                 return;
                             }
                             guchar* text = gtk_selection_data_get_text(data);
                             target.text = text ? reinterpret_cast<char*>(text) : "";
                             g_free(text);
                             target.finished = true;
                             // Reports success, with FALSE because a copy must not make the source
                             // delete its data.
                             gtk_drag_finish(context, TRUE, FALSE, time);
                         }),
                         this);
        gtk_widget_show_all(window);
    }
    ~DropTarget() { gtk_widget_destroy(window); }
};

TEST_F(PermissionWindow, DraggingTheTileDropsTheApplicationsFileURLAndPath) {
    // Covers x 100 to 300 and y 100 to 250, so the release point (200, 175) is its centre and lies
    // clear of the panel.
    DropTarget target(100, 100);
    ApplicationIdentity app = testApplication();
    // The spaces show that the URI is percent-encoded while the plain text is not.
    app.executablePath = "/opt/corvane/bin/corvane computer use";
    launch(scene(bothDenied, true), PermissionKind::accessibility, PermissionWindowCopy::english(), app);
    ASSERT_TRUE(runMainLoopUntil(1, [&] { return panelShown(); }));
    ASSERT_TRUE(runMainLoopUntil(1, [&] { return gtk_widget_get_mapped(assistant()->panel()); }));
    testing::runMainLoopFor(0.2);
    GtkWidget* tile = findWidget(assistant()->panel(), "tile");
    GtkAllocation allocation;
    gtk_widget_get_allocation(tile, &allocation);
    const auto [panelX, panelY] = testing::rootPosition(assistant()->panel());
    int fromX = 0, fromY = 0;
    // The tile's centre in panel coordinates; adding the panel's root position gives the screen
    // point that XTest needs.
    ASSERT_TRUE(gtk_widget_translate_coordinates(tile, assistant()->panel(), allocation.width / 2,
                                                 allocation.height / 2, &fromX, &fromY));
    fromX += panelX;
    fromY += panelY;

    // A person's drag: press on the tile, move in steps past the drag threshold to the target, release.
    Display* display = gdk_x11_get_default_xdisplay();
    XTestFakeMotionEvent(display, -1, fromX, fromY, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    // Xlib buffers requests, so the flush makes sure that the server gets them now.
    XFlush(display);
    testing::runMainLoopFor(0.1);
    const int toX = 200, toY = 175, steps = 20;
    // Moves one twentieth of the way at a time; at step 20 the pointer is exactly on the target.
    // The loop runs after each step because source and target live in this same process, and both
    // must handle the motion for the drag to go on.
    for (int step = 1; step <= steps; ++step) {
        XTestFakeMotionEvent(display, -1, fromX + (toX - fromX) * step / steps, fromY + (toY - fromY) * step / steps,
                             CurrentTime);
        XFlush(display);
        testing::runMainLoopFor(0.02);
    }
    testing::runMainLoopFor(0.1);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    ASSERT_TRUE(runMainLoopUntil(3, [&] { return target.finished; }));
    EXPECT_EQ(target.uris, std::vector<std::string>{"file:///opt/corvane/bin/corvane%20computer%20use"});
    EXPECT_EQ(target.text, "/opt/corvane/bin/corvane computer use");
    EXPECT_EQ(target.action, GDK_ACTION_COPY);
    EXPECT_TRUE(panelShown()) << "the drop leaves the assistant in place";
}

TEST_F(PermissionWindow, TheTileOffersACopyDragOfTheApplicationsFile) {
    launch(scene(bothDenied, true), PermissionKind::accessibility);
    // The assistant and its panel exist right after launch, before the loop has run, so no waiting
    // is needed.
    GtkWidget* tile = findWidget(assistant()->panel(), "tile");
    ASSERT_TRUE(tile);
    GtkTargetList* targets = gtk_drag_source_get_target_list(tile);
    ASSERT_TRUE(targets);
    EXPECT_TRUE(gtk_target_list_find(targets, gdk_atom_intern_static_string("text/uri-list"), nullptr));
    EXPECT_TRUE(gtk_target_list_find(targets, gdk_atom_intern_static_string("text/plain"), nullptr));
    EXPECT_EQ(gtkui::PermissionDragAssistantController::dragURI("/opt/corvane/bin/corvane computer use"),
              "file:///opt/corvane/bin/corvane%20computer%20use");
}

/// The grey level of a pixel, or -1 when it is not grey.
int greyLevel(uint32_t colour) {
    // Shifts bind tighter than &, so a channel is moved down first and then masked. 0xf0f0f0 gives
    // 240, while 0xf0f0f1 gives -1, which lies outside the ranges the colour test accepts.
    const int r = colour >> 16 & 0xff, g = colour >> 8 & 0xff, b = colour & 0xff;
    return r == g && g == b ? r : -1;
}

/// Switches the environment's theme and lets the toolkit and the windows reload their colours.
void useTheme(const char* theme) {
    // Overwrites the variable for the whole test process, so a test that switches to dark has to
    // switch back.
    setenv("GTK_THEME", theme, 1);
    // The settings' theme name changes only to make the toolkit look at its theme again.
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", theme, nullptr);
    testing::runMainLoopFor(0.3);
}

TEST_F(PermissionWindow, ColoursFollowTheDarkAppearance) {
    launch(scene(bothDenied, false), std::nullopt);
    ASSERT_TRUE(waitForStatus());
    testing::runMainLoopFor(0.2);
    const auto [x, y] = testing::rootPosition(window());
    int cardX = 0, cardY = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(findWidget(window(), "card-accessibility"), window(), 0, 0, &cardX,
                                                 &cardY));
    // A point of the window's background left of the cards, and one inside a card above its texts.
    auto background = [&] { return greyLevel(screenPixel(x + 6, y + 200)); };
    // Both lambdas read the screen again on each call, so they serve before and after a theme
    // change.
    auto card = [&] { return greyLevel(screenPixel(x + cardX + 120, y + cardY + 4)); };
    // The palette's grey levels 0.94 and 0.99 (alpha 0.98) in light, 0.2 and 0.25 in dark.
    EXPECT_NEAR(background(), 240, 6);
    // 0.94 × 255 is about 240 and 0.99 × 255 about 252; 0.2 and 0.25 give 51 and 64. The tolerance
    // of 6 covers the 0.98 alpha: over black, 240 falls to about 235, and over white, 51 rises to
    // about 55.
    EXPECT_NEAR(card(), 252, 6);

    useTheme("Adwaita:dark");
    EXPECT_NEAR(background(), 51, 6);
    EXPECT_NEAR(card(), 64, 6);
    const auto dark = testing::takeScreenshot(window(), "window-missing-dark-en");
    EXPECT_GT(dark.distinctColours, 20);

    // Checks the way back and leaves the light theme for later tests.
    useTheme("Adwaita");
    EXPECT_NEAR(background(), 240, 6);
}

TEST_F(PermissionWindow, BecomingActiveAgainRefreshesThePermissions) {
    // Granted while the user is away in System Settings: nothing probes until the window is active again. The
    // grant comes after the probes of the launch and of the first activation (a denied answer settles in 2 s).
    GtkWidget* elsewhere = testing::settingsStandIn(900, 100, 300, 200);
    launch(scene(bothDenied, false,
                 R"(, {"at": 4.5, "do": [{"grant": "accessibility"}, {"grant": "screenRecording"}]})"),
           std::nullopt);
    ASSERT_TRUE(waitForStatus());
    ASSERT_TRUE(findWidget(window(), "card-accessibility"));
    // Takes the focus away, as a user going to System Settings would.
    gtk_window_present(GTK_WINDOW(elsewhere));
    ASSERT_TRUE(runMainLoopUntil(2, [&] { return !gtk_window_is_active(GTK_WINDOW(window())); }));
    // Waits until 5.0 on the scene clock, half a second after the grant. The max keeps the time
    // from going negative if the earlier steps ran long.
    testing::runMainLoopFor(std::max(0.0, 5.0 - desktop->clock().now()));
    EXPECT_TRUE(findWidget(window(), "card-accessibility")) << "granted, but not probed again yet";

    gtk_window_present(GTK_WINDOW(window()));
    EXPECT_TRUE(runMainLoopUntil(3, [&] { return findWidget(window(), "done") != nullptr; }));
    gtk_widget_destroy(elsewhere);
}

/// Whether a process is gone (or only waits to be reaped).
bool processEnded(pid_t pid) {
    // Linux describes a process in one line such as 42 (Xvfb) S 1: the state letter follows the
    // closing bracket and a space, two characters after the match. Z is a process that has ended
    // but is not yet reaped. Without a line to read, the process is gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto state = line.find(") ");
    return state != std::string::npos && line[state + 2] == 'Z';
}

TEST(XvfbDisplay, DiesWithACrashedTestProcess) {
    // The threadsafe style starts the test binary afresh for the death test and runs this test
    // from its beginning, so the code before EXPECT_EXIT runs in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The crashing child is this test run again: it finds the report file in the environment.
    if (!std::getenv("CORVANE_XVFB_PID_FILE")) {
        // The child skips this block, since it inherits the variable set here. mkdtemp replaces
        // the X's in place, so the array must be writable.
        char directory[] = "/tmp/xvfb-crash-XXXXXX";
        ASSERT_TRUE(mkdtemp(directory));
        setenv("CORVANE_XVFB_PID_FILE", (std::string(directory) + "/pid").c_str(), 1);
    }
    // Both processes arrive at the same path: the child writes the server's process number there
    // and the parent reads it.
    const std::string pidFile = std::getenv("CORVANE_XVFB_PID_FILE");
    EXPECT_EXIT(
        {
            testing::XvfbDisplay::start();
            std::ofstream(pidFile) << testing::XvfbDisplay::serverProcess();
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    // Stays 0 when the child wrote no number. That is checked after the clean-up, so the files are
    // removed in either case.
    pid_t server = 0;
    std::ifstream(pidFile) >> server;
    unsetenv("CORVANE_XVFB_PID_FILE");
    std::remove(pidFile.c_str());
    // rmdir removes only an empty directory, so the file had to go first. The directory is the
    // path up to its last slash.
    rmdir(pidFile.substr(0, pidFile.rfind('/')).c_str());
    ASSERT_GT(server, 0);
    EXPECT_TRUE(runMainLoopUntil(2, [&] { return processEnded(server); })) << "Xvfb outlived its parent";
}

/// The executable in a window mode, on the test's display, as its own process.
class WindowModeProcess {
public:
    // Writes the scene into a directory of its own and starts the executable with the given
    // arguments and the test's environment. A failed start leaves the process number at 0, which
    // the test checks first.
    WindowModeProcess(const std::vector<std::string>& arguments, const std::string& sceneText) {
        const std::string scenePath = directory_.write("scene.json", sceneText);
        std::vector<std::string> argv{CORVANE_EXECUTABLE};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> argvPointers;
        // The pointers refer to the strings' own storage, so argv must not change between here and
        // the spawn. The list has to end with a null pointer.
        for (auto& argument : argv) argvPointers.push_back(argument.data());
        argvPointers.push_back(nullptr);
        std::vector<std::string> environment{"CORVANE_COMPUTER_USE_SCENE=" + scenePath};
        for (char** entry = environ; *entry; ++entry) {
            // An inherited scene variable is dropped, so the child finds just the one set above.
            if (std::string(*entry).rfind("CORVANE_COMPUTER_USE_SCENE=", 0) != 0) environment.push_back(*entry);
        }
        std::vector<char*> environmentPointers;
        for (auto& entry : environment) environmentPointers.push_back(entry.data());
        environmentPointers.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0].c_str(), nullptr, nullptr, argvPointers.data(), environmentPointers.data()) !=
            0) {
            pid_ = 0;
        }
    }
    ~WindowModeProcess() {
        // A child that was already reaped must not be signalled, since its number may belong to
        // another process by now. Otherwise it is killed and waited for, so that no zombie stays.
        if (pid_ > 0 && !exitStatus_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    /// The exit status once it ended by itself (-1 for a signal); none while it runs.
    std::optional<int> exitStatus() {
        int status = 0;
        // WNOHANG returns at once while the child runs. An ended child can be collected once, so
        // its status is kept and later calls answer from the stored value.
        if (!exitStatus_ && pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return exitStatus_;
    }

private:
    // Destroyed after the destructor's body has ended the child, so the scene file exists as long
    // as the process may read it.
    testing::TemporaryDirectory directory_;
    pid_t pid_ = 0;
    std::optional<int> exitStatus_;
};

/// Runs Xlib calls on another process's windows, which may go away meanwhile: errors are ignored, not fatal.
template <typename Calls>
auto ignoringXErrors(Calls calls) {
    // The trap covers the X calls made until it is popped. A failed call may leave its outputs
    // unset, so the callable should start from sensible defaults, and it must return a value.
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    auto result = calls();
    gdk_x11_display_error_trap_pop_ignored(display);
    return result;
}

/// A viewable top-level window of that process with that title; 0 when there is none.
Window processWindowOf(pid_t pid, const std::string& title) {
    // Looks at the direct children of the root window, so it relies on windows that no window
    // manager has put inside a frame of its own.
    Display* display = gdk_x11_get_default_xdisplay();
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Window found = 0;
    for (unsigned index = 0; index < count && !found; ++index) {
        XWindowAttributes attributes;
        // A window that vanished since the listing, or is not mapped, is passed over.
        if (!XGetWindowAttributes(display, children[index], &attributes) || attributes.map_state != IsViewable) {
            continue;
        }
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* value = nullptr;
        // Xlib hands out 32-bit properties as an array of long whatever the size of long is, hence
        // the cast to unsigned long rather than to a 32-bit type.
        const bool owned = XGetWindowProperty(display, children[index], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                                              &format, &items, &after, &value) == Success &&
                           value && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid;
        if (value) XFree(value);
        char* name = nullptr;
        if (owned && XFetchName(display, children[index], &name) && name) {
            if (title == name) found = children[index];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Windows can disappear between the listing and the questions about them, so the whole search runs
// inside one trap.
Window processWindow(pid_t pid, const std::string& title) {
    return ignoringXErrors([&] { return processWindowOf(pid, title); });
}

WindowGeometry geometry(Window window) {
    return ignoringXErrors([&] {
        // Zeroed first, so a window that is gone yields 0 × 0 at (0, 0). For a child of the root,
        // x and y are screen coordinates.
        XWindowAttributes attributes{};
        XGetWindowAttributes(gdk_x11_get_default_xdisplay(), window, &attributes);
        return WindowGeometry{attributes.x, attributes.y, attributes.width, attributes.height};
    });
}

/// The centre of the topmost accent-coloured (blue) area inside columns x0...x1 below row y0 of a window, in
/// window coordinates: a button of the permission window.
std::optional<std::pair<int, int>> accentButtonCentre(Window window, int x0, int x1, int y0) {
    Display* display = gdk_x11_get_default_xdisplay();
    const WindowGeometry frame = geometry(window);
    XImage* image = ignoringXErrors(
        [&] { return XGetImage(display, window, 0, 0, frame.width, frame.height, AllPlanes, ZPixmap); });
    if (!image) return std::nullopt;
    auto blue = [&](int x, int y) {
        const unsigned long pixel = XGetPixel(image, x, y);
        const int r = (pixel >> 16) & 0xff, b = pixel & 0xff;
        // Strong blue that clearly outweighs red: blue 220 with red 50 passes, since 220 > 130,
        // but a light grey of 240 does not, since 240 is not above 320.
        return b > 180 && b > r + 80;
    };
    std::optional<std::pair<int, int>> centre;
    // Goes down row by row and stops at the first blue pixel, so of two buttons the upper one is
    // found. Columns x0 to x1 must lie inside the window, because nothing here limits them to its
    // width.
    for (int y = y0; y < frame.height && !centre; ++y) {
        for (int x = x0; x <= x1 && !centre; ++x) {
            if (!blue(x, y)) continue;
            // The button's box: the blue pixels of the next 40 rows.
            int left = x, right = x, bottom = y;
            // Blue in columns 210 to 270 and rows 150 to 175, for example, gives the centre (240,
            // 162). Columns outside x0...x1 are not seen, so a narrow strip yields the middle of
            // the strip, not of the button.
            for (int row = y; row < std::min(frame.height, y + 40); ++row) {
                for (int column = x0; column <= x1; ++column) {
                    if (!blue(column, row)) continue;
                    left = std::min(left, column);
                    right = std::max(right, column);
                    bottom = row;
                }
            }
            centre = std::make_pair((left + right) / 2, (y + bottom) / 2);
        }
    }
    XDestroyImage(image);
    return centre;
}

// Takes screen coordinates; the click goes to whichever window lies on top there. The main loop
// need not run for it, as the receiving window belongs to another process.
void clickAt(int x, int y) {
    Display* display = gdk_x11_get_default_xdisplay();
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

TEST_F(PermissionWindow, WindowModesRunAsProcessesOnTheDisplay) {
    // The grants come 1.5 seconds after the link, leaving time to see the panel that follows the
    // opening of Settings at 0.2.
    const std::string grantsAfterTheLink = R"(, {"after": {"openURL": "x-apple"}, "delay": 1.5,
        "do": [{"grant": "accessibility"}, {"grant": "screenRecording"}]})";
    const std::string windowTitle(PermissionWindowCopy::english().windowTitle);
    const std::string dragTitle(PermissionWindowCopy::english().dragWindowTitle);

    {
        SCOPED_TRACE("--permission accessibility: the assistant, then the end when the permission is granted");
        // Settings starts closed, so this mode has to open the link by itself for the panel and
        // the grant to come.
        WindowModeProcess process({"--permission", "accessibility"}, scene(bothDenied, false, grantsAfterTheLink));
        ASSERT_GT(process.pid(), 0);
        Window panel = 0;
        // Keeps the window it finds; 0, for none, lets the wait go on.
        ASSERT_TRUE(runMainLoopUntil(5, [&] { return (panel = processWindow(process.pid(), dragTitle)); }));
        const WindowGeometry frame = geometry(panel);
        EXPECT_EQ(std::make_pair(frame.x, frame.y), std::make_pair(592, 530));
        EXPECT_EQ(std::make_pair(frame.width, frame.height), std::make_pair(390, 92));
        EXPECT_FALSE(processWindow(process.pid(), windowTitle));
        ASSERT_TRUE(runMainLoopUntil(6, [&] { return process.exitStatus().has_value(); }));
        EXPECT_EQ(process.exitStatus(), 0);
    }
    {
        SCOPED_TRACE("--permissions: Allow, the assistant, ready after the grant, Done ends it");
        WindowModeProcess process({"--permissions"}, scene(bothDenied, false, grantsAfterTheLink));
        ASSERT_GT(process.pid(), 0);
        Window window = 0;
        ASSERT_TRUE(runMainLoopUntil(5, [&] { return (window = processWindow(process.pid(), windowTitle)); }));
        const WindowGeometry frame = geometry(window);
        EXPECT_EQ(std::make_pair(frame.width, frame.height), std::make_pair(300, 315));
        // The cards' Allow buttons sit at the right; the first is Accessibility's.
        std::optional<std::pair<int, int>> allow;
        // Tried again until the checking state has given way to the cards; a found centre is kept
        // and ends the wait.
        ASSERT_TRUE(runMainLoopUntil(5, [&] { return bool(allow = accentButtonCentre(window, 200, 290, 110)); }));
        // The centre is in window coordinates and the click needs screen coordinates, so the
        // window's origin is added.
        clickAt(frame.x + allow->first, frame.y + allow->second);
        ASSERT_TRUE(runMainLoopUntil(3, [&] { return processWindow(process.pid(), dragTitle) != 0; }));
        // Ready: the Done button in the middle, where no card is.
        std::optional<std::pair<int, int>> done;
        // Columns 145 to 155 surround the middle of the window, which is 300 wide. The Allow
        // buttons lie further right and do not match, so a hit means that the cards have gone.
        ASSERT_TRUE(runMainLoopUntil(6, [&] { return bool(done = accentButtonCentre(window, 145, 155, 110)); }));
        EXPECT_FALSE(processWindow(process.pid(), dragTitle)) << "granted: the assistant closed";
        // Being ready does not end the process; the click on Done does.
        EXPECT_FALSE(process.exitStatus());
        clickAt(frame.x + done->first, frame.y + done->second);
        ASSERT_TRUE(runMainLoopUntil(3, [&] { return process.exitStatus().has_value(); }));
        EXPECT_EQ(process.exitStatus(), 0);
    }
}

}  // namespace
}  // namespace corvane
