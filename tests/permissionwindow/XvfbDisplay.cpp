/*
 * Gives window tests a private Xvfb server plus helpers that run the main loop, read pixels back
 * and look up widgets. XvfbDisplay::start() forks the server, learns its display number through a
 * pipe, exports it in DISPLAY and only then initialises GTK, which reads the environment at that
 * point. The helpers work on GTK's default display and main context, so start() has to come first.
 * The server's process id and display name are file-level state without locking.
 */
#include "tests/permissionwindow/XvfbDisplay.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvane::testing {
namespace {

// Zero means there is no server to stop. A failed fork leaves -1, which stop() must skip as well,
// because kill() treats 0 and -1 as groups of processes.
pid_t serverPid = 0;
// Doubles as the "already started" mark. It stays empty when startServer() throws, so a later
// start() tries again.
std::string displayName;

/// Starts Xvfb with -displayfd, which picks a free display number and writes it once it accepts connections.
/// The server gets SIGKILL when this process dies, so a crashed test run leaves no server behind.
std::string startServer() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    // The server reports on descriptor 3 and inherits no other: a descriptor of ours held open by the server
    // would keep whoever waits for its end (a death test's pipe, a parent's output) waiting.
    std::vector<std::string> arguments{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    // The pointers refer into the strings of `arguments`, which must not change from here on. The
    // array is built before the fork because allocating in the child would not be
    // async-signal-safe.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    serverPid = fork();
    if (serverPid < 0) throw std::runtime_error("fork failed");
    if (serverPid == 0) {
        // Only async-signal-safe calls until exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the parent died before the signal was armed
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
        // With pipe ends 3 and 4, for example, this replaces the child's read end with the write
        // end, and close_range then drops the duplicate at 4.
        if (dup2(pipeFds[1], 3) < 0) _exit(127);
        close_range(4, ~0U, 0);
        execvp("Xvfb", argv.data());
        // Reached only when exec fails. The exit closes the write end, so the parent reads end of
        // file and an empty number.
        _exit(127);
    }
    // While the parent held its own write end, read() would never report end of file after the
    // child's death.
    close(pipeFds[1]);
    std::string number;
    char c;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeFds[0]);
    if (number.empty()) {
        // Reaps the child, so that no zombie remains.
        waitpid(serverPid, nullptr, 0);
        serverPid = 0;
        throw std::runtime_error("cannot start Xvfb (scripts/setup installs it)");
    }
    // A server that writes "99" and a newline yields ":99".
    return ":" + number;
}

}  // namespace

const std::string& XvfbDisplay::start() {
    if (!displayName.empty()) return displayName;
    displayName = startServer();
    setenv("DISPLAY", displayName.c_str(), 1);
    // Nothing of the desktop session runs here: no accessibility bus, no settings daemon.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GTK_THEME", "Adwaita", 1);
    // Registered before GTK is initialised, so the server is also stopped at exit when that fails.
    std::atexit(&XvfbDisplay::stop);
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open " + displayName);
    return displayName;
}

// May be called repeatedly: after an explicit call, the one at exit finds 0 and returns. Waiting
// for the process makes sure it is gone on return.
void XvfbDisplay::stop() {
    if (serverPid <= 0) return;
    kill(serverPid, SIGTERM);
    waitpid(serverPid, nullptr, 0);
    serverPid = 0;
}

pid_t XvfbDisplay::serverProcess() { return serverPid; }

// The condition is tested before each iteration and once more after the deadline, so even zero
// seconds give one test. Iterations don't block, and the pause comes only when nothing was
// dispatched; a slow callback can overrun the deadline.
bool runMainLoopUntil(double seconds, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

void runMainLoopFor(double seconds) {
    runMainLoopUntil(seconds, [] { return false; });
}

// The window must be realised, since an unrealised widget has no GdkWindow to ask.
std::pair<int, int> rootPosition(GtkWidget* window) {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    return {x, y};
}

// Bytes 0x12, 0x34, 0x56 become 0x123456. A failed read gives 0, the same value as black.
uint32_t screenPixel(int x, int y) {
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    if (!pixbuf) return 0;
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
    const uint32_t colour = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    g_object_unref(pixbuf);
    return colour;
}

Screenshot takeScreenScreenshot(int x, int y, int width, int height, const std::string& name) {
    runMainLoopFor(0.3);  // let the frame clock draw the last changes
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
    Screenshot shot;
    // A failed capture is recognisable by zero sizes and an empty path.
    if (!pixbuf) return shot;
    shot.width = gdk_pixbuf_get_width(pixbuf);
    shot.height = gdk_pixbuf_get_height(pixbuf);
    std::set<uint32_t> colours;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int row = 0; row < shot.height; ++row) {
        for (int column = 0; column < shot.width; ++column) {
            // Rows may be padded, so the row offset comes from the stride and not from width times
            // channels.
            const guchar* p = pixels + row * stride + column * channels;
            colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
    }
    shot.distinctColours = static_cast<int>(colours.size());
    // From the second screenshot on the directory exists and this call fails without consequence.
    mkdir("permission-screenshots", 0755);
    shot.path = "permission-screenshots/" + name + ".png";
    gdk_pixbuf_save(pixbuf, shot.path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return shot;
}

// The pixels come from the root window, so whatever overlaps the window appears in the picture
// too.
Screenshot takeScreenshot(GtkWidget* window, const std::string& name) {
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    int x = 0, y = 0;
    gdk_window_get_origin(gdkWindow, &x, &y);
    return takeScreenScreenshot(x, y, gdk_window_get_width(gdkWindow), gdk_window_get_height(gdkWindow), name);
}

GtkWidget* settingsStandIn(int x, int y, int width, int height) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_move(GTK_WINDOW(window), x, y);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 24);
    GtkWidget* title = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(title), "<big><b>Privacy &amp; Security</b></big>\n\nAllow the applications below "
                                           "to control your computer.");
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    GtkWidget* list = gtk_frame_new(nullptr);
    // Keeps the natural width but reserves 180 pixels of height, as an empty frame would otherwise
    // collapse.
    gtk_widget_set_size_request(list, -1, 180);
    gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), list, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);
    return window;
}

// Searches depth first and returns the first match, testing a widget before its children. A widget
// without a name of its own answers with its class name, such as "GtkLabel".
GtkWidget* findWidget(GtkWidget* root, const std::string& name) {
    if (!root) return nullptr;
    if (name == gtk_widget_get_name(root)) return root;
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    GtkWidget* found = nullptr;
    for (GList* child = children; child && !found; child = child->next) {
        found = findWidget(GTK_WIDGET(child->data), name);
    }
    // Only the list belongs to the caller; the widgets in it stay owned by their container.
    g_list_free(children);
    return found;
}

// A missing widget, one that is not a label and a label without text all give the same empty
// result. Markup is not part of the returned text.
std::string labelText(GtkWidget* root, const std::string& name) {
    GtkWidget* widget = findWidget(root, name);
    if (!widget || !GTK_IS_LABEL(widget)) return "";
    return gtk_label_get_text(GTK_LABEL(widget));
}

}  // namespace corvane::testing
