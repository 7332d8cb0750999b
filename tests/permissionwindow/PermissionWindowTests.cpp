#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "ComputerUseMacOS/permissions/gtk/PermissionDragAssistantController.hpp"
#include "ComputerUseMacOS/permissions/gtk/PermissionWindowController.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/runtime/PermissionRuntime.hpp"
#include "tests/permissionwindow/XvfbDisplay.hpp"

namespace corvane {
namespace {

using testing::findWidget;
using testing::screenPixel;
using testing::labelText;
using testing::runMainLoopUntil;

/// A 1280 × 800 screen like the test display, System Settings with its privacy window (closed until a
/// Settings link is opened, or open from the start), and an editor that can cover it.
std::string scene(const std::string& permissions, bool settingsOpen, const std::string& timeline = "",
                  bool linkOpensSettings = true) {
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
    app.iconPath = std::string(CORVANE_SOURCE_DIR) + "/resources/AppIcon.png";
    return app;
}

/// The permission runtime on a simulated desktop, with real windows on the test's X server.
class PermissionWindow : public ::testing::Test {
protected:
    void SetUp() override { testing::XvfbDisplay::start(); }

    void launch(const std::string& sceneText, std::optional<PermissionKind> initial,
                const PermissionWindowCopy& copy = PermissionWindowCopy::english(),
                ApplicationIdentity app = testApplication()) {
        desktop = SimulatedDesktop::fromSceneText(sceneText, "test scene");
        desktop->followRealTime();
        platform = std::make_unique<Platform>(desktop->platform());
        runtime = std::make_unique<PermissionRuntime>(initial, copy, *platform, std::move(app));
        runtime->didFinishLaunching();
    }
    GtkWidget* window() { return runtime->windowController()->window(); }
    std::shared_ptr<gtkui::PermissionDragAssistantController> assistant() {
        return runtime->windowController()->dragAssistant();
    }
    bool waitForStatus(double seconds = 5) {
        return runMainLoopUntil(seconds, [&] { return runtime->windowController()->view().permissionStatus().has_value(); });
    }
    bool panelShown() { return assistant() && assistant()->panelVisible(); }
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
        GtkAllocation accessibilityCard, screenshotsCard;
        gtk_widget_get_allocation(findWidget(window(), "card-accessibility"), &accessibilityCard);
        gtk_widget_get_allocation(findWidget(window(), "card-screenshots"), &screenshotsCard);
        EXPECT_LT(accessibilityCard.y, screenshotsCard.y);
        EXPECT_EQ(accessibilityCard.height, 62);
        EXPECT_EQ(screenshotsCard.height, 62);
        // Both cards whole inside the window, 20 points clear of its bottom edge.
        int cardX = 0, cardY = 0;
        ASSERT_TRUE(gtk_widget_translate_coordinates(findWidget(window(), "card-screenshots"), window(), 0, 0,
                                                     &cardX, &cardY));
        EXPECT_LE(cardY + screenshotsCard.height, 315 - 20);
        EXPECT_GE(controller.view().titleFontSize(), 15);
        const auto missing = testing::takeScreenshot(window(), std::string("window-missing-") + language.name);
        EXPECT_EQ(missing.width, 300);
        EXPECT_EQ(missing.height, 315);

        controller.handleStatus({true, false});
        EXPECT_FALSE(findWidget(window(), "card-accessibility"));
        EXPECT_TRUE(findWidget(window(), "card-screenshots"));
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
        TearDown();
    }
}

TEST_F(PermissionWindow, DoneClosesTheWindowAndQuits) {
    launch(scene(bothGranted, false), std::nullopt);
    ASSERT_TRUE(runMainLoopUntil(5, [&] { return findWidget(window(), "done") != nullptr; }));
    gtk_button_clicked(GTK_BUTTON(findWidget(window(), "done")));
    EXPECT_TRUE(runMainLoopUntil(1, [&] { return runtime->terminated(); }));
    EXPECT_FALSE(gtk_widget_get_visible(window()));
}

TEST_F(PermissionWindow, AllowOpensSettingsShowsTheAssistantAndAGrantMakesItReady) {
    launch(scene(bothDenied, false, R"(, {"after": {"openURL": "x-apple"}, "delay": 1.0,
        "do": [{"grant": "accessibility"}, {"grant": "screenRecording"}]})"),
           std::nullopt);
    ASSERT_TRUE(waitForStatus());
    gtk_button_clicked(GTK_BUTTON(findWidget(window(), "allow-accessibility")));
    EXPECT_EQ(desktop->openedURLs(), std::vector<std::string>{
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"});
    ASSERT_TRUE(runMainLoopUntil(2, [&] { return panelShown(); }));
    // Granted one second after the link: the follow tick's refresh closes the assistant and shows Ready.
    ASSERT_TRUE(runMainLoopUntil(6, [&] { return labelText(window(), "title") == "Computer Use is Ready"; }));
    EXPECT_FALSE(assistant());
    EXPECT_FALSE(runtime->terminated());
}

TEST_F(PermissionWindow, AssistantSitsInTheSettingsWindowsCornerAndFollowsIt) {
    GtkWidget* standIn = testing::settingsStandIn(300, 120, 700, 520);
    launch(scene(bothDenied, true, R"(, {"at": 1.2, "do": [{"move": "settings", "frame": [100, 50, 700, 520]}]})"),
           PermissionKind::accessibility);
    EXPECT_FALSE(gtk_widget_get_visible(window())) << "single-permission mode shows no onboarding window";
    ASSERT_TRUE(runMainLoopUntil(1, [&] { return panelShown(); }));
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
    EXPECT_TRUE(runMainLoopUntil(2, [&] { return testing::rootPosition(assistant()->panel()) == std::make_pair(392, 460); }));
}

TEST_F(PermissionWindow, AssistantHidesWhileSettingsIsCoveredAndQuitsWhenSettingsCloses) {
    launch(scene(bothDenied, true, R"(,
        {"at": 1.0, "do": [{"open": "editor"}, {"activate": 901}]},
        {"at": 2.0, "do": [{"close": "editor"}]},
        {"at": 3.0, "do": [{"close": "settings"}]})"),
           PermissionKind::screenshots);
    ASSERT_TRUE(runMainLoopUntil(1, [&] { return panelShown(); }));
    EXPECT_EQ(labelText(assistant()->panel(), "instruction"), PermissionWindowCopy::english().dragScreenshotsInstruction);
    ASSERT_TRUE(runMainLoopUntil(1.6, [&] { return !panelShown(); })) << "covered by the editor";
    ASSERT_TRUE(runMainLoopUntil(1.6, [&] { return panelShown(); })) << "uncovered again";
    EXPECT_FALSE(runtime->terminated());
    ASSERT_TRUE(runMainLoopUntil(2, [&] { return runtime->terminated(); })) << "Settings closed after it was seen";
}

TEST_F(PermissionWindow, FallbackPositionWhenSettingsIsFrontmostWithoutALargeWindow) {
    launch(scene(bothDenied, false, R"(, {"at": 0.05, "do": [{"open": "sheet"}, {"activate": 900}]})", false),
           PermissionKind::accessibility);
    runMainLoopUntil(2.3, [&] { return panelShown(); });
    EXPECT_FALSE(panelShown()) << "only the last attempt, at 2.5 s, uses the fallback";
    ASSERT_TRUE(runMainLoopUntil(1, [&] { return panelShown(); }));
    runMainLoopUntil(0.3, [&] { return gtk_widget_get_mapped(assistant()->panel()); });
    // Centred, 24 points above the bottom of the visible frame (y 25...800).
    EXPECT_EQ(testing::rootPosition(assistant()->panel()), std::make_pair(445, 684));
}

TEST_F(PermissionWindow, CloseButtonClosesTheAssistantAndQuitsInSinglePermissionMode) {
    launch(scene(bothDenied, true), PermissionKind::accessibility);
    ASSERT_TRUE(runMainLoopUntil(1, [&] { return panelShown(); }));
    auto panel = assistant();
    GtkWidget* close = findWidget(panel->panel(), "close");
    ASSERT_TRUE(close);
    gtk_button_clicked(GTK_BUTTON(close));
    EXPECT_TRUE(panel->isDismissed());
    EXPECT_FALSE(panel->panelVisible());
    EXPECT_TRUE(runtime->terminated());
}

TEST_F(PermissionWindow, GrantedInitialPermissionQuitsAfterTheFirstProbeWithoutAWindow) {
    launch(scene(bothGranted, false), PermissionKind::accessibility);
    ASSERT_TRUE(runMainLoopUntil(3, [&] { return runtime->terminated(); }));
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
    gtk_icon_theme_get_search_path(theme, &savedPath, &savedCount);
    gtk_icon_theme_set_search_path(theme, emptyPath, 1);
    launch(scene(bothDenied, false), std::nullopt, PermissionWindowCopy::english(), app);
    ASSERT_TRUE(waitForStatus());
    GtkWidget* icon = findWidget(window(), "app-icon");
    ASSERT_TRUE(icon);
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

TEST_F(PermissionWindow, TheTileOffersACopyDragOfTheApplicationsFile) {
    launch(scene(bothDenied, true), PermissionKind::accessibility);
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
    const int r = colour >> 16 & 0xff, g = colour >> 8 & 0xff, b = colour & 0xff;
    return r == g && g == b ? r : -1;
}

/// Switches the environment's theme and lets the toolkit and the windows reload their colours.
void useTheme(const char* theme) {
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
    auto card = [&] { return greyLevel(screenPixel(x + cardX + 120, y + cardY + 4)); };
    // The palette's grey levels 0.94 and 0.99 (alpha 0.98) in light, 0.2 and 0.25 in dark.
    EXPECT_NEAR(background(), 240, 6);
    EXPECT_NEAR(card(), 252, 6);

    useTheme("Adwaita:dark");
    EXPECT_NEAR(background(), 51, 6);
    EXPECT_NEAR(card(), 64, 6);
    const auto dark = testing::takeScreenshot(window(), "window-missing-dark-en");
    EXPECT_GT(dark.distinctColours, 20);

    useTheme("Adwaita");
    EXPECT_NEAR(background(), 240, 6);
}

TEST_F(PermissionWindow, BecomingActiveAgainRefreshesThePermissions) {
    // Granted while the user is away in System Settings: nothing probes until the window is active again. The
    // grant comes after the probes of the launch and of the first activation (a denied answer settles in 2 s).
    GtkWidget* elsewhere = testing::settingsStandIn(900, 100, 300, 200);
    launch(scene(bothDenied, false, R"(, {"at": 4.5, "do": [{"grant": "accessibility"}, {"grant": "screenRecording"}]})"),
           std::nullopt);
    ASSERT_TRUE(waitForStatus());
    ASSERT_TRUE(findWidget(window(), "card-accessibility"));
    gtk_window_present(GTK_WINDOW(elsewhere));
    ASSERT_TRUE(runMainLoopUntil(2, [&] { return !gtk_window_is_active(GTK_WINDOW(window())); }));
    testing::runMainLoopFor(std::max(0.0, 5.0 - desktop->clock().now()));
    EXPECT_TRUE(findWidget(window(), "card-accessibility")) << "granted, but not probed again yet";

    gtk_window_present(GTK_WINDOW(window()));
    EXPECT_TRUE(runMainLoopUntil(3, [&] { return findWidget(window(), "done") != nullptr; }));
    gtk_widget_destroy(elsewhere);
}

/// Whether a process is gone (or only waits to be reaped).
bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto state = line.find(") ");
    return state != std::string::npos && line[state + 2] == 'Z';
}

TEST(XvfbDisplay, DiesWithACrashedTestProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The crashing child is this test run again: it finds the report file in the environment.
    if (!std::getenv("CORVANE_XVFB_PID_FILE")) {
        char directory[] = "/tmp/xvfb-crash-XXXXXX";
        ASSERT_TRUE(mkdtemp(directory));
        setenv("CORVANE_XVFB_PID_FILE", (std::string(directory) + "/pid").c_str(), 1);
    }
    const std::string pidFile = std::getenv("CORVANE_XVFB_PID_FILE");
    EXPECT_EXIT(
        {
            testing::XvfbDisplay::start();
            std::ofstream(pidFile) << testing::XvfbDisplay::serverProcess();
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    pid_t server = 0;
    std::ifstream(pidFile) >> server;
    unsetenv("CORVANE_XVFB_PID_FILE");
    std::remove(pidFile.c_str());
    rmdir(pidFile.substr(0, pidFile.rfind('/')).c_str());
    ASSERT_GT(server, 0);
    EXPECT_TRUE(runMainLoopUntil(2, [&] { return processEnded(server); })) << "Xvfb outlived its parent";
}

}  // namespace
}  // namespace corvane
