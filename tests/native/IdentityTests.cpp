// Which applications the native backend lists and how it names them, what its handshake advertises, and how it
// refuses to start without an accessibility bus.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/platform/native/X11Desktop.hpp"
#include "native/HeadlessDesktop.hpp"
#include "native/NativeAgentTest.hpp"
#include "support/RunProcess.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::DesktopProgram;
using testing::eventually;
using testing::HeadlessDesktop;
using testing::TemporaryDirectory;

/// A process that does nothing for as long as it lives: a window below claims to be its.
class IdleProcess {
public:
    IdleProcess() {
        pid_ = fork();
        if (pid_ == 0) {
            execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~IdleProcess() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

/// Top-level windows made the way a toolkit makes them: WM_CLASS, _NET_WM_PID and, where given, the toolkit's
/// application id; destroyed with this.
class ClientWindows {
public:
    ClientWindows() : display_(XOpenDisplay(nullptr)) {}
    ~ClientWindows() {
        if (!display_) return;
        for (Window window : windows_) XDestroyWindow(display_, window);
        XCloseDisplay(display_);
    }
    bool isOpen() const { return display_ != nullptr; }

    Window open(pid_t pid, const char* instance, const char* className, const char* applicationId = nullptr) {
        const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 120, 0, 0, 0);
        XClassHint hint{const_cast<char*>(instance), const_cast<char*>(className)};
        XSetClassHint(display_, window, &hint);
        const long owner = pid;
        XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&owner), 1);
        if (applicationId) {
            XChangeProperty(display_, window, XInternAtom(display_, "_GTK_APPLICATION_ID", False),
                            XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(applicationId),
                            static_cast<int>(std::strlen(applicationId)));
        }
        XMapWindow(display_, window);
        XFlush(display_);
        windows_.push_back(window);
        return window;
    }

    /// Asks the window manager to bring the window to the front, as a pager does.
    void activate(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XFlush(display_);
    }

private:
    Display* display_;
    std::vector<Window> windows_;
};

std::optional<RunningApplication> applicationOf(X11Desktop& desktop, pid_t pid) {
    return desktop.runningApplication(pid);
}

TEST(NativeIdentity, AnApplicationKeepsItsIdentifierAndNameWhicheverOfItsWindowsIsInFront) {
    HeadlessDesktop::start();
    X11Desktop desktop;
    ClientWindows windows;
    ASSERT_TRUE(windows.isOpen());
    IdleProcess program;
    // A GTK application's main window carries its application id; its dialogs and plain windows do not.
    const Window main = windows.open(program.pid(), "sleep", "Sleep", "org.example.Idle");
    const Window dialog = windows.open(program.pid(), "sleep", "Sleep-dialog");
    for (Window front : {dialog, main, dialog}) {
        // Asked again until it is done: the window manager ignores a request for a window it does not manage yet.
        ASSERT_TRUE(eventually([&] {
            windows.activate(front);
            const auto listed = desktop.clientWindows();
            return !listed.empty() && listed.front().id == front;
        })) << "the window manager did not bring the window to the front";
        const std::optional<RunningApplication> application = applicationOf(desktop, program.pid());
        ASSERT_TRUE(application);
        EXPECT_EQ(application->bundleIdentifier, "org.example.Idle");
        EXPECT_EQ(application->localizedName, "sleep");
    }
}

TEST(NativeIdentity, ProgramsWhoseWindowsDoNotCarryTheirNameAreNamedByTheirDesktopEntryOrClass) {
    HeadlessDesktop::start();
    TemporaryDirectory data;
    std::filesystem::create_directories(data.file("applications"));
    data.write("applications/corvane-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test Browser\nStartupWMClass=corvane-test-browser\n"
               "[Desktop Action new]\nName=New Window\n");
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    X11Desktop desktop;
    ClientWindows windows;
    ASSERT_TRUE(windows.isOpen());
    IdleProcess withEntry, withoutEntry, namedByProgram;
    // A browser's instance is its window role or its profile folder, not the program.
    windows.open(withEntry.pid(), "Navigator", "corvane-test-browser");
    windows.open(withoutEntry.pid(), "chromium (/tmp/profile)", "Corvane-Browser");
    windows.open(namedByProgram.pid(), "sleep", "Corvane-test-browser");
    const struct {
        pid_t pid;
        const char* name;
    } cases[] = {{withEntry.pid(), "Test Browser"}, {withoutEntry.pid(), "Corvane-Browser"},
                 {namedByProgram.pid(), "sleep"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<RunningApplication> application;
        ASSERT_TRUE(eventually([&] { return (application = applicationOf(desktop, c.pid)).has_value(); }));
        EXPECT_EQ(application->localizedName, c.name);
    }
    unsetenv("XDG_DATA_HOME");
}

class NativeIdentityAgent : public testing::NativeAgentTest {
protected:
    /// The listed applications of the process, once it has a window.
    nlohmann::json listed(pid_t pid) {
        nlohmann::json found;
        eventually([&] {
            const nlohmann::json response = call("listApps");
            if (!response.value("ok", false)) {
                ADD_FAILURE() << response.dump();
                return true;
            }
            for (const nlohmann::json& app : response["result"]["apps"]) {
                if (app["pid"] == pid) found = app;
            }
            return !found.is_null();
        });
        return found;
    }
};

TEST_F(NativeIdentityAgent, TwoProcessesOfOneProgramAreBothListedWithDistinctNamesAndBothReachable) {
    DesktopProgram first({"zenity", "--info", "--text", "first"});
    const nlohmann::json firstListed = listed(first.pid());
    ASSERT_FALSE(firstListed.is_null());
    DesktopProgram second({"zenity", "--info", "--text", "second"});
    const nlohmann::json secondListed = listed(second.pid());
    ASSERT_FALSE(secondListed.is_null());
    // The older process keeps the name; the other is told apart by its pid.
    EXPECT_EQ(listed(first.pid())["name"], "zenity");
    EXPECT_EQ(secondListed["name"], "zenity (pid " + std::to_string(second.pid()) + ")");
    EXPECT_EQ(secondListed["bundleId"], listed(first.pid())["bundleId"]);
    for (const std::string& query : {"pid:" + std::to_string(first.pid()), "pid:" + std::to_string(second.pid()),
                                    secondListed["name"].get<std::string>()}) {
        SCOPED_TRACE(query);
        const nlohmann::json windows = call("listWindows", {{"app", query}});
        ASSERT_TRUE(windows.value("ok", false)) << windows.dump();
        EXPECT_EQ(windows["result"]["app"]["pid"],
                  query == "pid:" + std::to_string(first.pid()) ? first.pid() : second.pid());
    }
}

TEST_F(NativeIdentityAgent, TheHandshakeSaysLinuxAndAdvertisesOnlyWhatTheBackendServes) {
    const nlohmann::json supports = call("handshake")["result"]["supports"];
    EXPECT_EQ(call("handshake")["result"]["platform"], "linux");
    const std::set<std::string> served{"click",  "typeText", "typeTextElement", "pressKey", "hotkey",
                                       "pasteText", "scroll", "drag", "setValue", "performAction"};
    for (const auto& [action, offered] : supports["actions"].items()) EXPECT_EQ(offered, served.count(action) == 1) << action;
    EXPECT_EQ(supports["input"]["background"], false);
    EXPECT_EQ(supports["observation"]["screenshot"], true);
    EXPECT_EQ(supports["apps"]["list"], true);
    EXPECT_EQ(supports["windows"]["targetById"], true);
}

TEST_F(NativeIdentityAgent, FailuresNameTheLinuxDesktopsPartsAndTheCaptureEngineIsX11) {
    const nlohmann::json state = call("getAppState", {{"app", "gtk3-widget-factory"}});
    ASSERT_TRUE(state.value("ok", false)) << state.dump();
    EXPECT_EQ(state["result"]["screenshotStatus"]["metadata"]["engine"], "x11") << state["result"]["screenshotStatus"];
    const nlohmann::json click = call("click", {{"app", "gtk3-widget-factory"}, {"x", 20}, {"y", 20}});
    EXPECT_EQ(click["error"]["code"], "background_unavailable") << click.dump();
    const std::string message = click["error"].value("message", "");
    EXPECT_NE(message.find("X11"), std::string::npos) << message;
    EXPECT_NE(message.find("retry with --restore-window"), std::string::npos) << message;
    EXPECT_EQ(message.find("macOS"), std::string::npos) << message;
}

TEST(NativeIdentityStart, WithoutARunningAccessibilityBusExitsWithStatus2AndOneLine) {
    HeadlessDesktop::start();
    TemporaryDirectory directory;
    const std::string tokenPath = directory.write("token", "t\n");
    // A display of its own, without the accessibility bus's announcement, and a session bus that could start a
    // launcher on request but has none running: the bus the running applications would have joined is missing.
    DesktopProgram display({"Xvfb", "-displayfd", "1", "-nolisten", "tcp"});
    const std::string number = display.readLine(10s);
    ASSERT_FALSE(number.empty());
    DesktopProgram sessionBus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const std::string busAddress = sessionBus.readLine(10s);
    ASSERT_FALSE(busAddress.empty());
    const auto run = testing::runProcess(
        CORVANE_EXECUTABLE, {"--agent", directory.file("agent.sock"), "--token-file", tokenPath},
        {"CORVANE_COMPUTER_USE_BACKEND=native", "DISPLAY=:" + number, "DBUS_SESSION_BUS_ADDRESS=" + busAddress,
         "AT_SPI_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" + directory.path()});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.standardError.find("no accessibility bus is running"), std::string::npos) << run.standardError;
    EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1) << run.standardError;
}

}  // namespace
}  // namespace corvane
