#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ComputerUseMacOS/platform/Capture.hpp"
#include "ComputerUseMacOS/platform/native/DesktopEntries.hpp"
#include "ComputerUseMacOS/platform/WindowServer.hpp"
#include "ComputerUseMacOS/platform/Workspace.hpp"
#include "ComputerUseMacOS/platform/native/X11WindowCapture.hpp"

struct _XDisplay;

namespace corvane {

class X11WindowActivation;

/// One top-level client window as the window manager's standard hints describe it.
struct X11ClientWindow {
    uint32_t id = 0;  ///< the client window's X id: the window number the provider sees
    int32_t pid = 0;  ///< _NET_WM_PID; 0 when the client does not set it
    std::string instanceName;  ///< WM_CLASS instance (the program's name for GTK applications)
    std::string className;     ///< WM_CLASS class
    std::optional<std::string> toolkitApplicationId;  ///< _GTK_APPLICATION_ID (set on a GTK application's windows)
    std::optional<std::string> applicationId;  ///< _GTK_APPLICATION_ID, else the WM_CLASS class
    std::string title;
    CGRect bounds;  ///< root coordinates, including the window manager's frame
    CGRect clientBounds;  ///< root coordinates of the client window itself, without the window manager's frame
    /// _GTK_FRAME_EXTENTS (left, right, top, bottom): the part of the client window a toolkit that draws its own
    /// decorations keeps for its shadow; set only where the window manager supports the hint.
    std::optional<std::array<double, 4>> toolkitFrameExtents;
    bool viewable = false;
    bool hidden = false;  ///< minimized (_NET_WM_STATE_HIDDEN)
    int layer = 0;
    double alpha = 1.0;
};

/// The X server and its window manager: the window list, the running applications (processes that own
/// top-level windows), screens and window images. Xlib is used from request threads and capture workers, so
/// every call holds the desktop's lock.
///
/// Every process that owns a client window is an application. It is identified, in place of a bundle
/// identifier, by its application id (_GTK_APPLICATION_ID, on any of its windows: a GTK application's dialogs
/// and plain windows have none) or else the WM_CLASS class of its oldest window, so the identifier does not
/// change with the window in front. It is named by its WM_CLASS instance where that is the program's name (what
/// GTK and Qt set), else by its desktop entry's Name or its WM_CLASS class (a browser's instance is a window role
/// or a profile folder). Processes that would share a name are told apart: the oldest keeps the name, each other
/// one is named "<name> (pid <pid>)", so a name stays with its process as long as it runs.
class X11Desktop final : public WindowServer, public Workspace, public Capture {
public:
    /// Opens the display named by DISPLAY; throws std::runtime_error naming what is missing.
    X11Desktop();
    ~X11Desktop() override;
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    /// The window manager's client windows, front to back.
    std::vector<X11ClientWindow> clientWindows();
    /// The process owning the active window; 0 when none.
    int32_t activePid();
    /// The accessibility bus's address as its launcher announces it on the root window (AT_SPI_BUS); none
    /// when no launcher announced one on this display.
    std::optional<std::string> announcedAccessibilityBus();
    /// Whether a 1×1 image of the root window can be read.
    bool canReadImages();

    // WindowServer
    std::optional<std::vector<WindowInfo>> copyWindowInfo(uint32_t option, uint32_t relativeToWindow) override;

    // Workspace
    std::vector<RunningApplication> runningApplications() override;
    /// Each start of a program is an instance of its own here, with its own windows and accessibility tree.
    bool everyProcessIsAnApplication() const override { return true; }
    std::optional<RunningApplication> runningApplication(int32_t pid) override;
    bool processExists(int32_t pid) override;
    bool activate(int32_t pid, uint32_t options) override;
    bool unhide(int32_t pid) override;
    int openApplication(const std::string& bundleIdentifier) override;
    bool openURL(const std::string& url) override;

    // Capture
    std::vector<Screen> screens() override;
    std::optional<Screen> mainScreen() override;
    std::optional<Bitmap> windowListImage(uint32_t windowId, uint32_t listOption, uint32_t imageOptions) override;
    std::vector<uint32_t> shareableWindowIds() override;
    std::optional<Bitmap> captureWindowImage(uint32_t windowId, int width, int height) override;

private:
    std::vector<X11ClientWindow> clientWindowsLocked();
    std::optional<X11ClientWindow> describeLocked(unsigned long window);
    unsigned long atom(const char* name);
    /// Asks the window manager to activate the process's front window and waits, up to a deadline, until the
    /// manager and the X server both confirm it; false when it has no window or the confirmation did not come.
    bool requestActivation(int32_t pid);
    /// The name a person knows the process by (see the class comment), before names are told apart.
    std::string applicationName(int32_t pid, const X11ClientWindow& oldest);

    std::mutex mutex_;
    _XDisplay* display_ = nullptr;
    unsigned long root_ = 0;
    std::mutex entriesMutex_;
    DesktopEntries entries_;
    std::unique_ptr<X11WindowCapture> capture_;  ///< used under the lock
    std::unique_ptr<X11WindowActivation> activation_;  ///< used under the lock
};

}  // namespace corvane
