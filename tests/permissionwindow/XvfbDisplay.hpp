#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

#include <gtk/gtk.h>

namespace corvane::testing {

/// An X server of our own for the window tests (no window manager runs on it): started on a free display
/// number before the first test, with the toolkit initialised on it, and stopped after the last.
class XvfbDisplay {
public:
    /// Starts the server once per process (1280 × 800 × 24) and initialises GTK; the display name.
    static const std::string& start();
    static void stop();
    /// The server's process; 0 before it started.
    static pid_t serverProcess();
};

/// Runs the GLib main loop until `done` answers true or `seconds` have passed; whether `done` answered true.
bool runMainLoopUntil(double seconds, const std::function<bool()>& done);
/// Runs the GLib main loop for that long.
void runMainLoopFor(double seconds);

/// The top-left position of a mapped window on the X screen.
std::pair<int, int> rootPosition(GtkWidget* window);
/// A screenshot of a mapped window as the X server shows it, saved as PNG under `name` in the screenshot
/// directory (the working directory's "permission-screenshots"); its width, height and number of distinct
/// colours.
struct Screenshot {
    int width = 0;
    int height = 0;
    int distinctColours = 0;
    std::string path;
};
Screenshot takeScreenshot(GtkWidget* window, const std::string& name);
/// The colour (0xRRGGBB) of one pixel of the X screen.
uint32_t screenPixel(int x, int y);
/// The same for a rectangle of the screen.
Screenshot takeScreenScreenshot(int x, int y, int width, int height, const std::string& name);

/// A plain window standing in for the simulated System Settings window on the X screen, so that screenshots
/// show what the panel sits on. The simulated desktop's window list is what the assistant follows.
GtkWidget* settingsStandIn(int x, int y, int width, int height);

/// The descendant of `root` with that widget name; null when there is none.
GtkWidget* findWidget(GtkWidget* root, const std::string& name);
/// The text of a label found by name; empty when there is none.
std::string labelText(GtkWidget* root, const std::string& name);

}  // namespace corvane::testing
