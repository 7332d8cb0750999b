// Time from launching `corvane-computer-use-macos --permissions` to the first frame of its onboarding window,
// on an X server of our own: from the spawn until the mapped 300 × 315 window shows mostly the window's
// background grey (a freshly mapped window still shows the root window's pattern). Several launches, then the
// minimum, median and maximum.
//
//   permission_window_first_frame [runs]   (default 7)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/permissionwindow/XvfbDisplay.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char* const scene = R"({
  "screens": [{"frame": [0, 0, 1280, 800], "visibleFrame": [0, 25, 1280, 775]}],
  "permissions": {"accessibility": "denied", "screenRecording": "denied"}
})";

/// Most of a sparse grid of the window's pixels is the light background grey.
bool showsBackground(Display* display, Window window) {
    XImage* image = XGetImage(display, window, 0, 0, 300, 315, AllPlanes, ZPixmap);
    if (!image) return false;
    int grey = 0, samples = 0;
    for (int y = 2; y < 315; y += 12) {
        for (int x = 2; x < 300; x += 12, ++samples) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
            if (r == g && g == b && r >= 225 && r <= 250) ++grey;
        }
    }
    XDestroyImage(image);
    return grey * 2 > samples;
}

/// One launch: seconds until the first frame, or a negative number when none came within 10 seconds.
double launchToFirstFrame(Display* display, const std::string& scenePath) {
    const Window root = DefaultRootWindow(display);
    XSync(display, True);  // forget the previous run's events
    std::string executable = CORVANE_EXECUTABLE, mode = "--permissions";
    char* argv[] = {executable.data(), mode.data(), nullptr};
    setenv("CORVANE_COMPUTER_USE_SCENE", scenePath.c_str(), 1);
    const auto start = Clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, executable.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    Window mapped = 0;
    double seconds = -1;
    while (Clock::now() - start < std::chrono::seconds(10)) {
        while (!mapped && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != MapNotify || event.xmap.event != root) continue;
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, event.xmap.window, &attributes) && attributes.width == 300 &&
                attributes.height == 315) {
                mapped = event.xmap.window;
            }
        }
        if (mapped && showsBackground(display, mapped)) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(mapped ? 1 : 2));
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    corvane::testing::XvfbDisplay::start();
    Display* display = gdk_x11_get_default_xdisplay();
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    char directory[] = "/tmp/first-frame-XXXXXX";
    if (!mkdtemp(directory)) return 1;
    const std::string scenePath = std::string(directory) + "/scene.json";
    std::ofstream(scenePath) << scene;

    launchToFirstFrame(display, scenePath);  // warm-up: the executable and its libraries into the page cache
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const double seconds = launchToFirstFrame(display, scenePath);
        if (seconds < 0) {
            std::fprintf(stderr, "run %d: no frame within 10 s\n", run + 1);
            return 1;
        }
        times.push_back(seconds * 1000);
        std::printf("run %d: %.1f ms\n", run + 1, times.back());
    }
    std::remove(scenePath.c_str());
    rmdir(directory);
    std::sort(times.begin(), times.end());
    std::printf("launch to first frame, %d runs: min %.1f ms, median %.1f ms, max %.1f ms\n", runs, times.front(),
                times[times.size() / 2], times.back());
    return 0;
}
