#include "ComputerUseMacOS/platform/native/X11Desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <memory>
#include <stdexcept>

#include "ComputerUseMacOS/platform/native/X11WindowActivation.hpp"

namespace corvane {
namespace {

/// Windows come and go between two requests (a window closed after it was listed); Xlib's default handler
/// would end the process on the BadWindow that follows.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// Lets a unique_ptr own memory that Xlib allocated, which has to go back through XFree rather than
// delete.
struct XFreeDeleter {
    void operator()(void* data) const {
        if (data) XFree(data);
    }
};

/// A monitor's scale: its pixels per inch against the 96 of a scale of 1, in whole steps (X11 has no scale of
/// its own; toolkits scale by whole factors too). 1 when the monitor does not tell its physical size.
double scaleOf(int pixels, int millimetres) {
    if (pixels <= 0 || millimetres <= 0) return 1.0;
    // 3840 pixels over 600 mm are 162.56 per inch, or 1.69 times 96, which rounds to a scale of 2.
    // 1920 pixels over 527 mm are about 92.5 per inch and give 1; the maximum keeps sparser
    // monitors from rounding to 0.
    const double perInch = pixels * 25.4 / millimetres;
    return std::max(1.0, std::round(perInch / 96.0));
}

/// A window property's items (format 32 items are longs), or none when absent or of another type.
template <typename Item>
std::optional<std::vector<Item>> property(Display* display, Window window, Atom name, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units whatever the item format, so one request reads up to
    // 65536 longs or 262144 bytes.
    if (XGetWindowProperty(display, window, name, 0, 1 << 16, False, type, &actualType, &format, &count, &remaining,
                           &data) != Success) {
        return std::nullopt;
    }
    // Ownership is taken before the checks, so each return below frees the buffer.
    std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
    // An absent property reports the type None and ends here. A property that exists but has no
    // items passes and becomes an empty vector, which is why callers test for emptiness as well.
    if (!data || actualType != type) return std::nullopt;
    std::vector<Item> items(count);
    for (unsigned long i = 0; i < count; ++i) {
        if (format == 32) {
            // Xlib widens 32-bit items to C longs, 8 bytes each on 64-bit Linux; stepping through
            // the buffer in 4-byte units would read halves of items.
            items[i] = static_cast<Item>(reinterpret_cast<unsigned long*>(data)[i]);
        } else if (format == 8) {
            items[i] = static_cast<Item>(data[i]);
        } else {
            return std::nullopt;
        }
    }
    return items;
}

// Keeps zero bytes inside the text. WM_CLASS holds two zero-terminated strings in one property,
// and describeLocked needs the first zero to split them.
std::optional<std::string> textProperty(Display* display, Window window, Atom name, Atom type) {
    auto bytes = property<char>(display, window, name, type);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// The file name of the process's executable; empty when it cannot be read (another user's process).
std::string executableName(int32_t pid) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string() : target.filename().string();
}

/// Whether `name` is what the process is called: its executable's file name, the file name of the first word of
/// its command line, or its command name (ignoring case; the kernel cuts a command name at 15 bytes).
bool isProgramName(int32_t pid, const std::string& executable, const std::string& name) {
    auto equal = [](const std::string& a, const std::string& b) {
        return !a.empty() && a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    if (equal(executable, name)) return true;
    const std::string base = "/proc/" + std::to_string(pid);
    std::string argv0;
    if (std::ifstream cmdline(base + "/cmdline"); std::getline(cmdline, argv0, '\0') && equal(fileNameOf(argv0), name)) {
        return true;
    }
    std::string command;
    if (std::ifstream comm(base + "/comm"); std::getline(comm, command)) {
        return equal(command, command.size() == 15 ? name.substr(0, 15) : name);
    }
    return false;
}

/// The process's start time in clock ticks since boot (field 22 of its stat); the largest value when unknown.
unsigned long long processStartTime(int32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name (field 2) is in parentheses and may hold spaces and parentheses of its own.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return ~0ull;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 22) return std::strtoull(field.c_str(), nullptr, 10);
    }
    return ~0ull;
}

}  // namespace

X11Desktop::X11Desktop() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) throw std::runtime_error("no X display: DISPLAY is not set");
    XInitThreads();
    display_ = XOpenDisplay(name);
    if (!display_) throw std::runtime_error(std::string("cannot open the X display ") + name);
    XSetErrorHandler(&ignoreXError);
    root_ = DefaultRootWindow(display_);
    capture_ = std::make_unique<X11WindowCapture>(display_, root_);
    activation_ = std::make_unique<X11WindowActivation>(display_, root_);
}

X11Desktop::~X11Desktop() {
    activation_.reset();
    if (display_) XCloseDisplay(display_);
}

// Callers hold the mutex, although the name does not say so. False makes the server create a name
// it does not know yet, so a missing hint still gets a valid atom that simply matches nothing.
unsigned long X11Desktop::atom(const char* name) { return XInternAtom(display_, name, False); }

std::optional<X11ClientWindow> X11Desktop::describeLocked(unsigned long window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
    X11ClientWindow client;
    client.id = static_cast<uint32_t>(window);
    client.viewable = attributes.map_state == IsViewable;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child);
    double left = 0, right = 0, top = 0, bottom = 0;
    if (auto extents = property<long>(display_, window, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
        extents && extents->size() == 4) {
        left = (*extents)[0], right = (*extents)[1], top = (*extents)[2], bottom = (*extents)[3];
    }
    client.bounds = CGRect{{x - left, y - top}, {attributes.width + left + right, attributes.height + top + bottom}};
    client.clientBounds = CGRect{{static_cast<double>(x), static_cast<double>(y)},
                                 {static_cast<double>(attributes.width), static_cast<double>(attributes.height)}};
    if (auto shadow = property<long>(display_, window, atom("_GTK_FRAME_EXTENTS"), XA_CARDINAL);
        shadow && shadow->size() == 4) {
        client.toolkitFrameExtents = std::array<double, 4>{static_cast<double>((*shadow)[0]),
                                                           static_cast<double>((*shadow)[1]),
                                                           static_cast<double>((*shadow)[2]),
                                                           static_cast<double>((*shadow)[3])};
    }
    if (auto pid = property<long>(display_, window, atom("_NET_WM_PID"), XA_CARDINAL); pid && !pid->empty()) {
        client.pid = static_cast<int32_t>((*pid)[0]);
    }
    if (auto wmClass = textProperty(display_, window, XA_WM_CLASS, XA_STRING)) {
        const size_t split = wmClass->find('\0');
        client.instanceName = wmClass->substr(0, split);
        if (split != std::string::npos) {
            std::string className = wmClass->substr(split + 1);
            if (!className.empty() && className.back() == '\0') className.pop_back();
            if (!className.empty()) client.applicationId = client.className = className;
        }
    }
    const Atom utf8 = atom("UTF8_STRING");
    if (auto id = textProperty(display_, window, atom("_GTK_APPLICATION_ID"), utf8); id && !id->empty()) {
        client.applicationId = client.toolkitApplicationId = *id;
    }
    auto title = textProperty(display_, window, atom("_NET_WM_NAME"), utf8);
    if (!title) title = textProperty(display_, window, XA_WM_NAME, XA_STRING);
    client.title = title.value_or("");
    if (auto states = property<long>(display_, window, atom("_NET_WM_STATE"), XA_ATOM)) {
        const auto has = [&](const char* state) {
            return std::find(states->begin(), states->end(), static_cast<long>(atom(state))) != states->end();
        };
        client.hidden = has("_NET_WM_STATE_HIDDEN");
        if (has("_NET_WM_STATE_ABOVE")) client.layer = 3;
        if (has("_NET_WM_STATE_BELOW")) client.layer = -1;
    }
    if (auto types = property<long>(display_, window, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM)) {
        if (std::find(types->begin(), types->end(), static_cast<long>(atom("_NET_WM_WINDOW_TYPE_DOCK"))) !=
            types->end()) {
            client.layer = 20;
        }
    }
    if (auto opacity = property<unsigned long>(display_, window, atom("_NET_WM_WINDOW_OPACITY"), XA_CARDINAL);
        opacity && !opacity->empty()) {
        client.alpha = static_cast<double>((*opacity)[0] & 0xffffffffUL) / 4294967295.0;
    }
    // A window destroyed while it was read leaves some properties unread (its owner without a name, say); one
    // that still exists now existed throughout, so its description is whole.
    if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
    return client;
}

std::vector<X11ClientWindow> X11Desktop::clientWindowsLocked() {
    std::vector<X11ClientWindow> windows;
    auto stacking = property<unsigned long>(display_, root_, atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    // Without the hint, as when no window manager maintains it, the list is empty rather than an
    // error.
    if (!stacking) return windows;
    // The hint lists bottom to top; the window server's order is front to back.
    for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) {
        // A window that closed after the list was read is left out, so the result can be shorter
        // than the hint.
        if (auto client = describeLocked(*it)) windows.push_back(std::move(*client));
    }
    return windows;
}

std::vector<X11ClientWindow> X11Desktop::clientWindows() {
    std::lock_guard lock(mutex_);
    // The records are copies, so callers can go through them after the lock is released.
    return clientWindowsLocked();
}

int32_t X11Desktop::activePid() {
    std::lock_guard lock(mutex_);
    auto active = property<unsigned long>(display_, root_, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    // A window id of 0 is how the hint says that no window is active.
    if (!active || active->empty() || (*active)[0] == 0) return 0;
    auto pid = property<long>(display_, (*active)[0], atom("_NET_WM_PID"), XA_CARDINAL);
    return pid && !pid->empty() ? static_cast<int32_t>((*pid)[0]) : 0;
}

// Keeps the front-to-back order of clientWindows(), so a window's place in the list is its
// stacking order. Having no match gives an empty list and not an absent one.
std::optional<std::vector<WindowInfo>> X11Desktop::copyWindowInfo(uint32_t option, uint32_t relativeToWindow) {
    std::vector<WindowInfo> list;
    for (const X11ClientWindow& window : clientWindows()) {
        // The two options narrow the list together: with both set, the named window is returned
        // only while it is on screen.
        if ((option & kCGWindowListOptionIncludingWindow) && window.id != relativeToWindow) continue;
        const bool onScreen = window.viewable && !window.hidden;
        if ((option & kCGWindowListOptionOnScreenOnly) && !onScreen) continue;
        list.push_back(WindowInfo{
            {"kCGWindowNumber", window.id},
            {"kCGWindowOwnerPID", window.pid},
            {"kCGWindowOwnerName", window.instanceName},
            {"kCGWindowName", window.title},
            {"kCGWindowLayer", window.layer},
            {"kCGWindowAlpha", window.alpha},
            {"kCGWindowSharingState", 1},
            {"kCGWindowIsOnscreen", onScreen},
            {"kCGWindowBounds",
             {{"X", window.bounds.minX()}, {"Y", window.bounds.minY()}, {"Width", window.bounds.width()},
              {"Height", window.bounds.height()}}}});
    }
    return list;
}

std::vector<RunningApplication> X11Desktop::runningApplications() {
    const int32_t active = activePid();
    struct Process {
        RunningApplication application;
        const X11ClientWindow* oldest = nullptr;  // the lowest window id: X allocates ids in increasing order
        std::optional<std::string> toolkitApplicationId;
        const X11ClientWindow* toolkitIdWindow = nullptr;
    };
    const std::vector<X11ClientWindow> windows = clientWindows();
    std::vector<Process> processes;
    std::map<int32_t, size_t> byPid;
    for (const X11ClientWindow& window : windows) {
        if (window.pid <= 0) continue;
        auto [found, added] = byPid.emplace(window.pid, processes.size());
        if (added) {
            Process& process = processes.emplace_back();
            process.application.pid = window.pid;
            process.application.isActive = window.pid == active;
            process.application.isHidden = true;
        }
        Process& process = processes[found->second];
        if (!process.oldest || window.id < process.oldest->id) process.oldest = &window;
        if (window.toolkitApplicationId && (!process.toolkitIdWindow || window.id < process.toolkitIdWindow->id)) {
            process.toolkitIdWindow = &window;
            process.toolkitApplicationId = window.toolkitApplicationId;
        }
        if (!window.hidden) process.application.isHidden = false;
    }
    std::map<std::string, std::vector<Process*>> byName;
    for (Process& process : processes) {
        RunningApplication& application = process.application;
        if (process.toolkitApplicationId) application.bundleIdentifier = process.toolkitApplicationId;
        else if (!process.oldest->className.empty()) application.bundleIdentifier = process.oldest->className;
        std::string name = applicationName(application.pid, *process.oldest);
        if (name.empty()) continue;
        std::string key = name;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        application.localizedName = std::move(name);
        byName[key].push_back(&process);
    }
    for (auto& [key, sharing] : byName) {
        if (sharing.size() < 2) continue;
        const auto startOf = [](int32_t pid) { return processStartTime(pid); };
        const Process* oldest = *std::min_element(sharing.begin(), sharing.end(), [&](const Process* a, const Process* b) {
            const auto aStart = startOf(a->application.pid), bStart = startOf(b->application.pid);
            return aStart != bStart ? aStart < bStart : a->application.pid < b->application.pid;
        });
        for (Process* process : sharing) {
            if (process == oldest) continue;
            RunningApplication& application = process->application;
            application.localizedName = *application.localizedName + " (pid " + std::to_string(application.pid) + ")";
        }
    }
    std::vector<RunningApplication> applications;
    applications.reserve(processes.size());
    for (Process& process : processes) applications.push_back(std::move(process.application));
    return applications;
}

std::string X11Desktop::applicationName(int32_t pid, const X11ClientWindow& oldest) {
    const std::string executable = executableName(pid);
    if (!oldest.instanceName.empty() && isProgramName(pid, executable, oldest.instanceName)) return oldest.instanceName;
    {
        std::lock_guard lock(entriesMutex_);
        if (auto name = entries_.nameOf({oldest.toolkitApplicationId, oldest.className, oldest.instanceName, executable})) {
            return *name;
        }
    }
    if (!oldest.className.empty()) return oldest.className;
    return oldest.instanceName;
}

std::optional<RunningApplication> X11Desktop::runningApplication(int32_t pid) {
    for (RunningApplication& application : runningApplications()) {
        if (application.pid == pid) return std::move(application);
    }
    return std::nullopt;
}

std::optional<std::string> X11Desktop::announcedAccessibilityBus() {
    std::lock_guard lock(mutex_);
    auto address = textProperty(display_, root_, atom("AT_SPI_BUS"), XA_STRING);
    if (!address || address->empty()) return std::nullopt;
    return address;
}

// Signal 0 delivers nothing and only tests for the process; EPERM means that it exists but belongs
// to another user. Zero and negative numbers address process groups, so they are refused first.
bool X11Desktop::processExists(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

bool X11Desktop::requestActivation(int32_t pid) {
    Window target = None;
    {
        std::lock_guard lock(mutex_);
        for (const X11ClientWindow& window : clientWindowsLocked()) {
            if (window.pid != pid) continue;
            target = window.id;
            break;
        }
        if (target == None) return false;
        // Already forward: a request would only ask the manager for what it has done.
        if (activation_->confirmed(target)) return true;
        activation_->request(target);
    }
    // Confirmed by the window manager and the X server both, polled so that capture and other requests can use
    // the connection meanwhile; a manager that refuses the request leaves the deadline to end the wait.
    constexpr auto deadline = std::chrono::milliseconds(1500);
    constexpr auto interval = std::chrono::milliseconds(5);
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (activation_->confirmed(target)) return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(interval);
    }
}

bool X11Desktop::activate(int32_t pid, uint32_t) { return requestActivation(pid); }

// The same message as for activate(), so unhiding also asks for the window to become active.
bool X11Desktop::unhide(int32_t pid) { return requestActivation(pid); }

int X11Desktop::openApplication(const std::string&) {
    // Starting programs by an identifier that came from an agent is not offered on this desktop.
    return 1;
}

bool X11Desktop::openURL(const std::string&) { return false; }

std::vector<Screen> X11Desktop::screens() {
    std::lock_guard lock(mutex_);
    const int number = DefaultScreen(display_);
    // The window manager's work area spans the desktop; each monitor's visible part is its share of it.
    std::optional<CGRect> workArea;
    // The property repeats x, y, width and height for each virtual desktop; the first four values
    // are used.
    if (auto area = property<long>(display_, root_, atom("_NET_WORKAREA"), XA_CARDINAL); area && area->size() >= 4) {
        workArea = CGRect{{static_cast<double>((*area)[0]), static_cast<double>((*area)[1])},
                          {static_cast<double>((*area)[2]), static_cast<double>((*area)[3])}};
    }
    // With a work area of (0, 30) and 3840 by 1050, a monitor at (1920, 0) of 1920 by 1080 keeps
    // (1920, 30) and 1920 by 1050. A monitor that the work area does not touch keeps its whole
    // frame instead of an empty one.
    auto visiblePart = [&](const CGRect& frame) {
        if (!workArea) return frame;
        const double left = std::max(frame.minX(), workArea->minX()), top = std::max(frame.minY(), workArea->minY());
        const double right = std::min(frame.maxX(), workArea->maxX()), bottom = std::min(frame.maxY(), workArea->maxY());
        return right > left && bottom > top ? CGRect{{left, top}, {right - left, bottom - top}} : frame;
    };

    std::vector<Screen> screens;
    int eventBase = 0, errorBase = 0, count = 0;
    if (XRRQueryExtension(display_, &eventBase, &errorBase)) {
        // True limits the answer to active monitors. A null result is not passed to the deleter,
        // and the loop condition skips it.
        std::unique_ptr<XRRMonitorInfo, decltype(&XRRFreeMonitors)> monitors(
            XRRGetMonitors(display_, root_, True, &count), &XRRFreeMonitors);
        for (int i = 0; monitors && i < count; ++i) {
            const XRRMonitorInfo& monitor = monitors.get()[i];
            Screen screen;
            screen.frame = CGRect{{static_cast<double>(monitor.x), static_cast<double>(monitor.y)},
                                  {static_cast<double>(monitor.width), static_cast<double>(monitor.height)}};
            screen.visibleFrame = visiblePart(screen.frame);
            screen.backingScaleFactor = scaleOf(monitor.width, monitor.mwidth);
            // Uses the id of the monitor's first output, or its position counted from 1 when it
            // has none.
            screen.displayNumber = monitor.noutput > 0 ? static_cast<uint32_t>(monitor.outputs[0])
                                                       : static_cast<uint32_t>(i + 1);
            // The primary monitor is the main screen, which comes first.
            if (monitor.primary) screens.insert(screens.begin(), screen);
            else screens.push_back(screen);
        }
    }
    // Without RandR, or when it lists no monitor, the whole X screen serves as one. The result
    // therefore has at least one entry.
    if (screens.empty()) {
        Screen screen;
        screen.frame = CGRect{{0, 0}, {static_cast<double>(DisplayWidth(display_, number)),
                                       static_cast<double>(DisplayHeight(display_, number))}};
        screen.visibleFrame = visiblePart(screen.frame);
        screen.backingScaleFactor = scaleOf(DisplayWidth(display_, number), DisplayWidthMM(display_, number));
        screen.displayNumber = static_cast<uint32_t>(number);
        screens.push_back(screen);
    }
    return screens;
}

std::optional<Screen> X11Desktop::mainScreen() {
    std::vector<Screen> all = screens();
    if (all.empty()) return std::nullopt;
    // Depends on screens() placing the primary monitor first; without a primary this is the first
    // one listed.
    return all.front();
}

std::optional<Bitmap> X11Desktop::windowListImage(uint32_t windowId, uint32_t, uint32_t) {
    std::lock_guard lock(mutex_);
    const std::optional<X11ClientWindow> window = describeLocked(windowId);
    if (!window || !window->viewable || window->hidden) return std::nullopt;
    const PixelRect frame{static_cast<int>(window->bounds.minX()), static_cast<int>(window->bounds.minY()),
                          static_cast<int>(window->bounds.width()), static_cast<int>(window->bounds.height())};
    return capture_->windowImage(windowId, frame);
}

std::vector<uint32_t> X11Desktop::shareableWindowIds() {
    // Throws instead of returning an empty list, which would read as an engine that found no
    // windows.
    throw std::runtime_error("this desktop has no stream capture engine");
}

std::optional<Bitmap> X11Desktop::captureWindowImage(uint32_t, int, int) {
    throw std::runtime_error("this desktop has no stream capture engine");
}

bool X11Desktop::canReadImages() {
    std::lock_guard lock(mutex_);
    return capture_->canReadImages();
}

}  // namespace corvane
