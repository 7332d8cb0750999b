// The native backend against real GTK applications on a headless desktop of its own, through the real
// executable and its socket.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <glib.h>
#include <signal.h>
#include <spng.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/capture/Screenshot.hpp"
#include "ComputerUseMacOS/platform/native/NativeDesktop.hpp"
#include "ComputerUseMacOS/platform/native/X11Desktop.hpp"
#include "native/HeadlessDesktop.hpp"
#include "native/NativeAgentTest.hpp"
#include "support/AgentClient.hpp"
#include "support/AgentProcess.hpp"
#include "support/PngDecoding.hpp"
#include "support/RunProcess.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::AgentClient;
using testing::AgentProcess;
using testing::DesktopProgram;
using testing::HeadlessDesktop;
using testing::TemporaryDirectory;

struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
};

/// Our GTK test program with `widgets` generated widgets; its main window's frame once it is on screen.
std::unique_ptr<DesktopProgram> startWidgetTree(int widgets, Frame* frame = nullptr, bool secondWindow = false,
                                                bool takesFocus = true) {
    auto program = std::make_unique<DesktopProgram>(
        std::vector<std::string>{CORVANE_WIDGET_TREE_APP, "--widgets", std::to_string(widgets), "--second-window",
                                 secondWindow ? "1" : "0", "--no-focus", takesFocus ? "0" : "1"});
    // The program reports one line, "ready x y width height". If none comes in 20 s the line is
    // empty, the expectation below fails and the frame stays all zeros; the program is returned
    // all the same, so that its destructor cleans it up.
    std::istringstream ready(program->readLine(20s));
    std::string word;
    Frame reported;
    ready >> word >> reported.x >> reported.y >> reported.width >> reported.height;
    EXPECT_EQ(word, "ready") << "the test program did not come up";
    if (frame) *frame = reported;
    return program;
}

/// A compositing manager for as long as it lives: it owns the manager selection and has the X server keep every
/// top-level window's pixels off screen (the server still draws the screen itself).
class CompositingManager {
public:
    // Without a display the object does nothing, and the destructor checks for the same null. The
    // order matters little to the X server, but the final XSync does matter: Xlib buffers
    // requests, and a capture made through another connection could otherwise run before the
    // redirection is in place.
    CompositingManager() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        const Window root = DefaultRootWindow(display_);
        XCompositeRedirectSubwindows(display_, root, CompositeRedirectAutomatic);
        // The window is never mapped; it exists only because a selection needs a window as its
        // owner. For screen 0 the selection is _NET_WM_CM_S0, the name by which other clients find
        // out that a compositor is running.
        owner_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
        const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display_));
        XSetSelectionOwner(display_, XInternAtom(display_, selection.c_str(), False), owner_, CurrentTime);
        XSync(display_, False);
    }
    ~CompositingManager() {
        if (!display_) return;
        XCompositeUnredirectSubwindows(display_, DefaultRootWindow(display_), CompositeRedirectAutomatic);
        // Destroying the owner window also gives up the selection, so clients see at once that
        // there is no compositor any more.
        XDestroyWindow(display_, owner_);
        XCloseDisplay(display_);
    }
    CompositingManager(const CompositingManager&) = delete;
    CompositingManager& operator=(const CompositingManager&) = delete;

private:
    Display* display_;
    Window owner_ = None;
};

/// Monitors laid over the X screen for as long as this lives, as `xrandr --setmonitor` sets them: the first takes
/// the server's output (so it replaces the monitor the server made of it).
class Monitors {
public:
    struct Layout {
        const char* name;
        int x, y, width, height, widthMillimetres, heightMillimetres;
        bool primary;
    };

    // Each layout becomes one RandR monitor object. The server's first output goes to the first
    // layout only; the later ones are made without an output. With no output to be found, all of
    // them are made that way.
    explicit Monitors(const std::vector<Layout>& layouts) : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        const Window root = DefaultRootWindow(display_);
        XRRScreenResources* resources = XRRGetScreenResources(display_, root);
        RROutput output = resources && resources->noutput > 0 ? resources->outputs[0] : None;
        for (const Layout& layout : layouts) {
            XRRMonitorInfo* monitor = XRRAllocateMonitor(display_, output == None ? 0 : 1);
            monitor->name = XInternAtom(display_, layout.name, False);
            monitor->primary = layout.primary;
            monitor->x = layout.x, monitor->y = layout.y, monitor->width = layout.width, monitor->height = layout.height;
            monitor->mwidth = layout.widthMillimetres, monitor->mheight = layout.heightMillimetres;
            if (output != None) monitor->outputs[0] = output;
            // Cleared after the first round, so the next monitor is allocated with zero outputs.
            // An output belongs to one monitor at a time, and naming it again would take it away
            // from the first.
            output = None;
            XRRSetMonitor(display_, root, monitor);
            XRRFreeMonitors(monitor);
            // Remembered so that the destructor deletes just these monitors and later tests find
            // the server's own layout again.
            names_.push_back(XInternAtom(display_, layout.name, False));
        }
        if (resources) XRRFreeScreenResources(resources);
        XSync(display_, False);
    }
    ~Monitors() {
        if (!display_) return;
        for (Atom name : names_) XRRDeleteMonitor(display_, DefaultRootWindow(display_), name);
        XCloseDisplay(display_);
    }
    Monitors(const Monitors&) = delete;
    Monitors& operator=(const Monitors&) = delete;

private:
    Display* display_;
    std::vector<Atom> names_;
};

/// The share of pixels (0 to 1) whose colour differs between two images of one size.
double differingShare(const Bitmap& a, const Bitmap& b) {
    // Images of different sizes cannot be compared pixel by pixel, so they count as wholly
    // different.
    if (a.width != b.width || a.height != b.height) return 1;
    size_t differing = 0;
    for (size_t i = 0; i + 3 < a.rgba.size(); i += 4) {
        // Three of the four bytes are compared, which leaves alpha out. With 2 of 8 pixels changed
        // the result is 0.25.
        differing += std::memcmp(&a.rgba[i], &b.rgba[i], 3) != 0;
    }
    return a.rgba.empty() ? 0 : static_cast<double>(differing) / static_cast<double>(a.rgba.size() / 4);
}

/// What the screen shows in a frame, read through a connection of the test's own.
Bitmap screenAt(const Frame& frame) {
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    if (!display) return {};
    XImage* image = XGetImage(display.get(), DefaultRootWindow(display.get()), frame.x, frame.y,
                              static_cast<unsigned>(frame.width), static_cast<unsigned>(frame.height), AllPlanes,
                              ZPixmap);
    if (!image) return {};
    Bitmap bitmap{frame.width, frame.height, std::vector<uint8_t>(static_cast<size_t>(frame.width) * frame.height * 4)};
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            uint8_t* out = &bitmap.rgba[(static_cast<size_t>(y) * frame.width + x) * 4];
            out[0] = (pixel >> 16) & 0xff, out[1] = (pixel >> 8) & 0xff, out[2] = pixel & 0xff, out[3] = 255;
        }
    }
    XDestroyImage(image);
    return bitmap;
}

/// The PNG bytes of a getAppState result's screenshot; empty without one.
std::string screenshotPng(const nlohmann::json& result) {
    if (!result["screenshot"].is_object()) return {};
    gsize length = 0;
    guchar* png = g_base64_decode(result["screenshot"].value("data", "").c_str(), &length);
    std::string bytes(reinterpret_cast<const char*>(png), length);
    g_free(png);
    return bytes;
}

/// The decoded screenshot of a getAppState result, when it was captured.
std::optional<Bitmap> screenshotOf(const nlohmann::json& result) {
    if (result["screenshotStatus"]["state"] != "captured") return std::nullopt;
    const std::string png = screenshotPng(result);
    return testing::decodePng(reinterpret_cast<const uint8_t*>(png.data()), png.size());
}

class NativeDesktop : public testing::NativeAgentTest {
protected:
    /// The application's state once its tree is exported (a program that has just started may not have
    /// registered with the accessibility bus yet).
    nlohmann::json appState(const std::string& app, nlohmann::json params = {{"noScreenshot", true}}) {
        // Works on its own copy of the parameters, which is why they are taken by value.
        params["app"] = app;
        nlohmann::json response;
        // At most 100 tries with 100 ms between them, so about 10 s of pauses plus the time of the
        // calls. Any error is retried, not only a missing application; the last response is put
        // into the failure message, and the caller then gets a null value.
        for (int attempt = 0; attempt < 100; ++attempt) {
            response = call("getAppState", params);
            if (response.value("ok", false)) return response["result"];
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "no state of " << app << ": " << response.dump();
        return {};
    }

    /// The window image of a getAppState of the application.
    Bitmap screenshot(const std::string& app) {
        const nlohmann::json result = appState(app, nlohmann::json::object());
        EXPECT_EQ(result["screenshotStatus"]["state"], "captured") << result["screenshotStatus"].dump();
        std::optional<Bitmap> image = screenshotOf(result);
        EXPECT_TRUE(image.has_value());
        return image.value_or(Bitmap{});
    }
};

TEST_F(NativeDesktop, ListsTheRunningApplicationsAndTheirWindowsWithPidsNamesAndBounds) {
    Frame frame;
    const auto program = startWidgetTree(10, &frame);
    // Waits until each application has exported its tree; a list taken earlier could lack one that
    // is still registering.
    for (const char* app : {"gtk3-widget-factory", "gtk3-demo", "corvane-widget-tree"}) appState(app);
    const nlohmann::json apps = call("listApps")["result"]["apps"];
    auto find = [&](const std::string& name) {
        for (const nlohmann::json& app : apps) {
            if (app["name"] == name) return app;
        }
        return nlohmann::json();
    };
    // The desktop is running already, so this returns the same object; it is needed for the pids
    // the script reported.
    const HeadlessDesktop& desktop = HeadlessDesktop::start();
    EXPECT_EQ(find("gtk3-widget-factory")["pid"], std::stoi(desktop.value("WIDGET_FACTORY_PID")));
    EXPECT_EQ(find("gtk3-widget-factory")["bundleId"], "org.gtk.WidgetFactory");
    EXPECT_EQ(find("gtk3-demo")["pid"], std::stoi(desktop.value("GTK_DEMO_PID")));
    EXPECT_EQ(find("gtk3-demo")["bundleId"], "org.gtk.Demo");
    EXPECT_EQ(find("corvane-widget-tree")["pid"], program->pid());
    EXPECT_EQ(find("corvane-widget-tree")["bundleId"], "Corvane-widget-tree") << apps.dump();

    // Asking by pid rather than by name leaves no doubt which process is meant, even if another of
    // the same name is running.
    const nlohmann::json windows =
        call("listWindows", {{"app", "pid:" + std::to_string(program->pid())}})["result"]["windows"];
    ASSERT_EQ(windows.size(), 1u) << windows.dump();
    EXPECT_EQ(windows[0]["title"], "Widget Tree");
    EXPECT_EQ(windows[0]["x"], frame.x);
    EXPECT_EQ(windows[0]["y"], frame.y);
    EXPECT_EQ(windows[0]["width"], frame.width);
    EXPECT_EQ(windows[0]["height"], frame.height);
    EXPECT_EQ(windows[0]["platform"]["layer"], 0);
}

TEST_F(NativeDesktop, RendersTheWidgetFactoryWithRolesTitlesValuesStatesAndFocus) {
    const nlohmann::json state = appState("gtk3-widget-factory");
    const std::string tree = state["snapshot"]["treeText"];
    for (const char* expected : {
             R"(\n\t+\d+ radio button Page 1, Value: 1\n)",
             R"(\n\t+\d+ tab \(selected\) page 1, Value: 1\n)",
             R"(\n\t+\d+ tab page 2, Value: 0\n)",
             R"(\n\t+\d+ text field \(disabled\), Value: entry\n)",
             R"(\n\t+\d+ check box \(disabled\) checkbutton, Value: 2\n)",
             R"(\n\t+\d+ check box \(settable\) checkbutton, Value: 1\n)",
             R"(\n\t+\d+ toggle button \(settable\) togglebutton, Value: 1\n)",
             R"(\n\t+\d+ toggle button \(disabled\) togglebutton, Value: 0\n)",
             R"(\n\t+\d+ radio button \(disabled\) radiobutton, Value: 1\n)",
             R"(\n\t+\d+ slider \(settable\), Value: 50\n)",
             R"(\n\t+\d+ progress indicator, Value: 0.5\n)",
             R"(\n\t+\d+ incrementor, Value: 50\n)",
             R"(\n\t+\d+ button Minimize\n)",
             R"(\nThe focused UI element is \d+ text field \(settable\), Value: comboboxentry\.)",
         }) {
        EXPECT_TRUE(std::regex_search(tree, std::regex(expected))) << expected << " in\n" << tree;
    }
    EXPECT_EQ(state["snapshot"]["truncation"]["truncated"], false);
}

TEST_F(NativeDesktop, RedactsAPasswordEntryAndCountsTextInUtf16) {
    const auto program = startWidgetTree(4);
    const std::string tree = appState("corvane-widget-tree")["snapshot"]["treeText"];
    EXPECT_EQ(tree.find("hunter2"), std::string::npos) << tree;
    EXPECT_TRUE(std::regex_search(tree, std::regex(R"(\n\t+\d+ secure text field \(settable\) Password)"))) << tree;
    EXPECT_TRUE(std::regex_search(tree, std::regex("Emoji, Value: \xF0\x9F\x98\x80\xF0\x9F\x98\x80 abc"))) << tree;
}

TEST_F(NativeDesktop, TruncatesAWindowOfMoreThan1200Elements) {
    const auto program = startWidgetTree(1300);
    const nlohmann::json snapshot = appState("corvane-widget-tree")["snapshot"];
    // The 1300 widgets alone exceed the limit of 1200. Numbering starts at 0, so the last element
    // shown is 1199, which the pattern below looks for together with a four-digit item.
    EXPECT_EQ(snapshot["elementCount"], 1200);
    EXPECT_EQ(snapshot["truncation"]["truncated"], true);
    EXPECT_EQ(snapshot["truncation"]["maxNodes"], 1200);
    const std::string tree = snapshot["treeText"];
    EXPECT_TRUE(std::regex_search(tree, std::regex(R"(\n\t+1199 [^\n]*Item 1\d\d\d\n)"))) << tree.substr(tree.size() - 400);
    // The line after the last element tells the reader how many more were left out.
    EXPECT_TRUE(std::regex_search(tree, std::regex(R"(\n\t+\.\.\. \d+ more not shown \(snapshot limit\)\n)")))
        << tree.substr(tree.size() - 400);
}

TEST_F(NativeDesktop, CapturesTheWindowAsAPngOfItsSize) {
    Frame frame;
    const auto program = startWidgetTree(10, &frame);
    const nlohmann::json result = appState("corvane-widget-tree", nlohmann::json::object());
    ASSERT_EQ(result["screenshotStatus"]["state"], "captured") << result["screenshotStatus"].dump();
    const std::string data = result["screenshot"]["data"];
    gsize length = 0;
    std::unique_ptr<guchar, decltype(&g_free)> png(g_base64_decode(data.c_str(), &length), &g_free);
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), &spng_ctx_free);
    spng_set_png_buffer(context.get(), png.get(), length);
    spng_ihdr header{};
    ASSERT_EQ(spng_get_ihdr(context.get(), &header), 0);
    EXPECT_EQ(static_cast<int>(header.width), frame.width);
    EXPECT_EQ(static_cast<int>(header.height), frame.height);
    size_t size = 0;
    spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size);
    std::vector<uint8_t> pixels(size);
    ASSERT_EQ(spng_decode_image(context.get(), pixels.data(), size, SPNG_FMT_RGBA8, 0), 0);
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        colours.insert(uint32_t(pixels[i]) << 16 | uint32_t(pixels[i + 1]) << 8 | pixels[i + 2]);
    }
    EXPECT_GT(colours.size(), 20u) << "a blank image";
}

TEST_F(NativeDesktop, AWindowCoveredByAnotherIsCapturedWithItsOwnPixelsWithOrWithoutACompositingManager) {
    for (const bool withManager : {true, false}) {
        SCOPED_TRACE(withManager ? "with a compositing manager" : "without a compositing manager");
        auto manager = withManager ? std::make_unique<CompositingManager>() : nullptr;
        Frame coveredFrame, coverFrame;
        const auto covered = startWidgetTree(4, &coveredFrame);
        const std::string app = "pid:" + std::to_string(covered->pid());
        // The same place, on top, other widgets; it takes no focus, so the covered window keeps its look.
        auto cover = startWidgetTree(30, &coverFrame, false, false);
        ASSERT_EQ(std::tie(coveredFrame.x, coveredFrame.y, coveredFrame.width, coveredFrame.height),
                  std::tie(coverFrame.x, coverFrame.y, coverFrame.width, coverFrame.height));
        const Bitmap coverImage = screenshot("pid:" + std::to_string(cover->pid()));
        ASSERT_TRUE(testing::eventually([&] { return differingShare(screenAt(coveredFrame), coverImage) < 0.01; }, 10s))
            << "the cover never showed on the screen";

        // Without a manager, the first capture redirects the window: its pixmap holds the cover until the
        // application has drawn itself again, so that capture says the window is covered.
        const nlohmann::json first = appState(app, nlohmann::json::object());
        if (withManager) {
            EXPECT_EQ(first["screenshotStatus"]["state"], "captured") << first["screenshotStatus"].dump();
        } else {
            EXPECT_EQ(first["screenshotStatus"]["state"], "failed");
            EXPECT_EQ(first["screenshotStatus"]["message"], screenshotCoveredMessage);
            EXPECT_TRUE(first["screenshot"].is_null());
        }
        nlohmann::json later = first;
        EXPECT_TRUE(testing::eventually([&] { return (later = appState(app, nlohmann::json::object()))["screenshotStatus"]["state"] == "captured"; }, 10s))
            << later["screenshotStatus"].dump();
        const Bitmap again = screenshotOf(later).value_or(Bitmap{});
        cover.reset();
        const Bitmap alone = screenshot(app);
        EXPECT_EQ(alone.width, coveredFrame.width);
        EXPECT_EQ(alone.height, coveredFrame.height);
        EXPECT_GT(differingShare(coverImage, alone), 0.05) << "the cover does not hide the window's content";
        EXPECT_LT(differingShare(again, alone), 0.01) << "the window's own pixels, also where it is covered";
    }
}

TEST_F(NativeDesktop, AnApplicationThatStopsMidWalkGivesTheNotAnsweringErrorWithinTheMessagingTimeout) {
    // The program stops itself (SIGSTOP) when the walk reads the name of a label half way down its window.
    auto program = std::make_unique<DesktopProgram>(
        std::vector<std::string>{CORVANE_WIDGET_TREE_APP, "--widgets", "300", "--tripwire", "1"});
    // Only the beginning is compared, since the frame follows the word on the same line.
    ASSERT_EQ(program->readLine(20s).rfind("ready", 0), 0u);
    // A first walk must run to its end, so that the stop seen later comes from the signal sent
    // next and not from a program that never answered.
    EXPECT_EQ(appState("corvane-widget-tree")["snapshot"]["truncation"]["truncated"], false);
    kill(program->pid(), SIGUSR2);
    ASSERT_EQ(program->readLine(5s), "changed");
    const auto started = std::chrono::steady_clock::now();
    // The client waits 60 s, far longer than the answer should take, so that a late answer is
    // measured by the limits below and not lost as a missing one.
    const nlohmann::json response = call("getAppState", {{"app", "corvane-widget-tree"}, {"noScreenshot", true}}, 60s);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    gchar* stat = nullptr;
    // Read before SIGCONT is sent, because the state would change back at once.
    g_file_get_contents(("/proc/" + std::to_string(program->pid()) + "/stat").c_str(), &stat, nullptr, nullptr);
    const std::string status = stat ? stat : "";
    g_free(stat);
    kill(program->pid(), SIGCONT);
    // In this file the state letter follows the process name in brackets, as in "(name) T", and T
    // means stopped. Without this check an error with another cause could pass for the right one.
    EXPECT_NE(status.find(") T "), std::string::npos) << "the walk reached the tripwire: " << status;
    // The answer may be a discarded value if the line was not JSON, and asking that for a key
    // would throw.
    const nlohmann::json error =
        response.is_object() ? response.value("error", nlohmann::json::object()) : nlohmann::json::object();
    EXPECT_EQ(error.value("code", ""), "action_timeout") << response.dump().substr(0, 300);
    EXPECT_NE(error.value("message", "").find("is not answering accessibility requests"), std::string::npos);
    // One messaging timeout (3 s), not one per element or per attribute still to read.
    EXPECT_GE(elapsed, 2700ms);
    // Two timeouts in a row would take 6 s and fail here. The lower limit lies a little under 3 s
    // to allow for timer inaccuracy, and shows that the backend did wait instead of giving up
    // early.
    EXPECT_LT(elapsed, 5s);
    // The program runs again, so the error must not stick: the backend may not go on treating the
    // application as dead.
    EXPECT_EQ(appState("corvane-widget-tree")["snapshot"]["truncation"]["truncated"], false) << "answers again";
}

/// Whether the process is stopped (by a signal), as /proc tells.
bool isStopped(pid_t pid) {
    gchar* stat = nullptr;
    g_file_get_contents(("/proc/" + std::to_string(pid) + "/stat").c_str(), &stat, nullptr, nullptr);
    const bool stopped = stat && std::string(stat).find(") T ") != std::string::npos;
    g_free(stat);
    return stopped;
}

TEST_F(NativeDesktop, AnApplicationStoppedDuringAFreshProvidersFirstObservationBlocksNeitherHandshakesNorLaterRequests) {
    auto program = std::make_unique<DesktopProgram>(
        std::vector<std::string>{CORVANE_WIDGET_TREE_APP, "--widgets", "300", "--tripwire", "1"});
    ASSERT_EQ(program->readLine(20s).rfind("ready", 0), 0u);
    const std::string app = "pid:" + std::to_string(program->pid());
    struct Case {
        const char* name;
        bool byTheWalk;  ///< the walk's read of the tripwire's name stops it; else it is stopped before the request
    };
    for (const Case& c : {Case{"stopped by the first walk", true}, Case{"stopped before the first request", false}}) {
        SCOPED_TRACE(c.name);
        // A provider that has not talked to the application yet (no connection to it, nothing known of it).
        TemporaryDirectory fresh;
        const std::string path = fresh.file("agent.sock");
        AgentProcess provider(fresh, path, std::nullopt, [] { setenv("CORVANE_COMPUTER_USE_BACKEND", "native", 1); });
        AgentClient observer = AgentClient::connectWhenReady(path, 10s);
        AgentClient other = AgentClient::connectWhenReady(path, 10s);
        ASSERT_TRUE(observer.isConnected() && other.isConnected()) << provider.standardError();
        if (c.byTheWalk) {
            kill(program->pid(), SIGUSR2);  // arms the tripwire
            ASSERT_EQ(program->readLine(5s), "changed");
        } else {
            kill(program->pid(), SIGSTOP);
        }
        auto request = [](int id, const std::string& method, const nlohmann::json& params) {
            nlohmann::json line{{"id", id}, {"method", method}, {"token", AgentProcess::token}};
            if (!params.empty()) line["params"] = params;
            return line.dump() + "\n";
        };
        const auto started = std::chrono::steady_clock::now();
        observer.send(request(1, "getAppState", {{"app", app}, {"noScreenshot", true}}));
        const auto stopDeadline = started + 20s;
        while (!isStopped(program->pid()) && std::chrono::steady_clock::now() < stopDeadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(isStopped(program->pid())) << "the walk did not reach the tripwire";

        const auto asked = std::chrono::steady_clock::now();
        other.send(request(2, "handshake", {}));
        const std::optional<std::string> handshake = other.readLine(10s);
        const auto handshakeTook = std::chrono::steady_clock::now() - asked;
        const std::optional<std::string> answer = observer.readLine(30s);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        const bool stillStopped = isStopped(program->pid());
        kill(program->pid(), SIGCONT);

        ASSERT_TRUE(handshake.has_value());
        EXPECT_EQ(nlohmann::json::parse(*handshake)["result"]["provider"], "corvane-computer-use-macos");
        EXPECT_LT(handshakeTook, 1s) << "the handshake waited for the observation";
        EXPECT_TRUE(stillStopped) << "the application answered again before the observation ended";
        ASSERT_TRUE(answer.has_value()) << "no answer to the observation";
        const nlohmann::json error = nlohmann::json::parse(*answer).value("error", nlohmann::json::object());
        EXPECT_EQ(error.value("code", ""), "action_timeout") << answer->substr(0, 300);
        EXPECT_NE(error.value("message", "").find("is not answering accessibility requests"), std::string::npos);
        EXPECT_GE(elapsed, 2700ms);
        EXPECT_LT(elapsed, 5s) << "one messaging timeout, not one per call";

        observer.send(request(3, "getAppState", {{"app", app}, {"noScreenshot", true}}));
        const std::optional<std::string> again = observer.readLine(30s);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(nlohmann::json::parse(*again).value("ok", false), true) << again->substr(0, 300);
    }
}

TEST_F(NativeDesktop, AStateReadRightAfterAChangeInTheApplicationShowsTheChange) {
    // Enough widgets for the box's list of children to be kept between observations.
    const auto program = startWidgetTree(80);
    const std::string before = appState("corvane-widget-tree")["snapshot"]["treeText"];
    EXPECT_TRUE(std::regex_search(before, std::regex(R"(\n\t+\d+ text field \(settable\) Typed, Value: before the change\n)")))
        << before;
    EXPECT_TRUE(std::regex_search(before, std::regex(R"(\n\t+\d+ check box \(settable\) Switch, Value: 0\n)"))) << before;
    EXPECT_NE(before.find("shown-then-hidden"), std::string::npos) << before;
    EXPECT_TRUE(std::regex_search(before, std::regex(R"(\n\t+\d+ text Item 1\n)"))) << before;
    EXPECT_TRUE(std::regex_search(before, std::regex(R"(\n\t+\d+ button Item 2\n)"))) << before;
    EXPECT_TRUE(std::regex_search(before, std::regex(R"(\n\t+\d+ button Item 4\n\t+\d+ text Item 5\n)")))
        << before;
    kill(program->pid(), SIGUSR2);
    ASSERT_EQ(program->readLine(5s), "changed");
    const std::string after = appState("corvane-widget-tree")["snapshot"]["treeText"];
    EXPECT_TRUE(std::regex_search(after, std::regex(R"(\n\t+\d+ text field \(settable\) Typed, Value: after the change\n)")))
        << after;
    EXPECT_TRUE(std::regex_search(after, std::regex(R"(\n\t+\d+ check box \(settable\) Switch, Value: 1\n)"))) << after;
    // Roles are kept between observations until the application announces a change: an entry that starts hiding
    // its text is a secret from the next observation on, and a label made a heading reads as one.
    EXPECT_EQ(after.find("shown-then-hidden"), std::string::npos) << after;
    EXPECT_TRUE(std::regex_search(after, std::regex(R"(\n\t+\d+ secure text field \(settable\) Revealed)"))) << after;
    EXPECT_TRUE(std::regex_search(after, std::regex(R"(\n\t+\d+ heading Item 1\n)"))) << after;
    // Children are kept too until the application announces one added or removed: a button taken out of the box
    // (alive still) and a label put in its place leave their number unchanged, and only the announcement tells.
    EXPECT_FALSE(std::regex_search(after, std::regex(R"(\n\t+\d+ button Item 2\n)"))) << after;
    EXPECT_TRUE(std::regex_search(after, std::regex(R"(\n\t+\d+ heading Item 1\n\t+\d+ text Swapped in\n)")))
        << after;
    EXPECT_TRUE(std::regex_search(after, std::regex(R"(\n\t+\d+ button Item 4\n\t+\d+ text Item 5\n)")))
        << after;
    // A reorder is not announced: the children's places on the screen tell that the kept list is out of date.
    kill(program->pid(), SIGUSR2);
    ASSERT_EQ(program->readLine(5s), "changed");
    const std::string reordered = appState("corvane-widget-tree")["snapshot"]["treeText"];
    EXPECT_TRUE(std::regex_search(reordered, std::regex(R"(\n\t+\d+ text Item 5\n\t+\d+ button Item 4\n)")))
        << reordered;
}

TEST_F(NativeDesktop, AWindowClosedBetweenListAndWalkGivesTheWindowError) {
    const auto program = startWidgetTree(4, nullptr, true);
    const std::string app = "pid:" + std::to_string(program->pid());
    // Called only to wait until the program is registered; the result is not used.
    appState(app);
    const nlohmann::json windows = call("listWindows", {{"app", app}})["result"]["windows"];
    // Zero means that no window titled "Second" was listed. The assertion below stops the test
    // then, as the request would otherwise ask for window 0 and could get the expected error for
    // the wrong reason.
    int64_t secondId = 0;
    for (const nlohmann::json& window : windows) {
        if (window["title"] == "Second") secondId = window["id"];
    }
    ASSERT_NE(secondId, 0) << windows.dump();
    kill(program->pid(), SIGUSR1);
    // Waits for the program's word that the window is gone, so the id kept from the list is
    // certainly out of date when it is used.
    EXPECT_EQ(program->readLine(5s), "closed");
    const nlohmann::json response = call("getAppState", {{"app", app}, {"windowId", secondId}, {"noScreenshot", true}});
    // The application is still running with its main window, so the error has to name the window
    // as missing, and the backend may not quietly answer with the other one.
    EXPECT_EQ(response["error"]["code"], "window_not_found") << response.dump();
}

TEST(NativeDesktopScreens, AreTheMonitorsWithTheirFramesAndScalesThePrimaryFirst) {
    HeadlessDesktop::start();
    // Stays open across the change of monitors below, so the second call to screens has to notice
    // a layout that was set after this object was made.
    X11Desktop desktop;
    const std::vector<Screen> single = desktop.screens();
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].frame, (CGRect{{0, 0}, {1600, 1000}}));

    // Two monitors side by side, the right one primary and at twice the pixel density (192 pixels per inch).
    const Monitors monitors(
        {{"LEFT", 0, 0, 800, 1000, 212, 265, false}, {"RIGHT", 800, 100, 800, 900, 106, 119, true}});
    const std::vector<Screen> screens = desktop.screens();
    ASSERT_EQ(screens.size(), 2u);
    // RIGHT was added second but is the primary, so it comes first. Its frame keeps the offset of
    // 100 from the top.
    EXPECT_EQ(screens[0].frame, (CGRect{{800, 100}, {800, 900}}));
    // The scale comes from pixels and millimetres: 800 pixels on 106 mm are about 191.7 per inch,
    // and divided by 96 about 1.997, which must come out as exactly 2. LEFT has 800 on 212 mm,
    // about 95.8 per inch, and so 1.
    EXPECT_EQ(screens[0].backingScaleFactor, 2.0);
    EXPECT_EQ(screens[1].frame, (CGRect{{0, 0}, {800, 1000}}));
    EXPECT_EQ(screens[1].backingScaleFactor, 1.0);
    // The two must be told apart by number, as a capture of one screen has no other handle here.
    EXPECT_NE(screens[0].displayNumber, screens[1].displayNumber);
    for (const Screen& screen : screens) {
        // The visible part lies on its own monitor (the window manager's work area spans both).
        EXPECT_GE(screen.visibleFrame.minX(), screen.frame.minX());
        EXPECT_LE(screen.visibleFrame.maxX(), screen.frame.maxX());
        EXPECT_GE(screen.visibleFrame.minY(), screen.frame.minY());
        EXPECT_LE(screen.visibleFrame.maxY(), screen.frame.maxY());
    }
    EXPECT_EQ(desktop.mainScreen()->frame, screens[0].frame);
}

/// The element of `root`'s subtree titled `title`, searched depth first; none when there is none.
std::optional<AXElement> findTitled(Accessibility& ax, const AXElement& root, const std::string& title) {
    // The list is used as a stack, so of several children the last is visited first; if two
    // elements share the title, the later one in the tree is found.
    std::vector<AXElement> pending{root};
    while (!pending.empty()) {
        const AXElement element = pending.back();
        pending.pop_back();
        AXValue value;
        // A title that is missing or not a string counts as no match, and the search goes on with
        // the children.
        if (ax.copyAttributeValue(element, "AXTitle", value) == AXError::success && value.get<std::string>() &&
            *value.get<std::string>() == title) {
            return element;
        }
        // An element whose children cannot be read is treated as a leaf, so one that vanishes
        // during the search does not end it.
        if (ax.copyAttributeValue(element, "AXChildren", value) != AXError::success) continue;
        for (const AXValue& child : *value.get<AXValue::Array>()) {
            if (const AXElement* found = child.get<AXElement>()) pending.push_back(*found);
        }
    }
    return std::nullopt;
}

TEST(NativeDesktopPlatform, FindsTheElementAtAPointActivatesApplicationsAndGrantsWhatTheDesktopAllows) {
    HeadlessDesktop& headless = HeadlessDesktop::start();
    const auto program = startWidgetTree(6);
    // The namespace is spelled out because the test fixture above has the same name and would be
    // found first. The object is made after the desktop has started, since connecting needs the
    // display and the buses from the environment.
    std::unique_ptr<corvane::NativeDesktop> desktop = corvane::NativeDesktop::connect();
    Platform platform = desktop->platform();
    Accessibility& ax = platform.accessibility;
    const AXElement app = ax.createApplication(program->pid());

    std::optional<AXElement> typed;
    for (int attempt = 0; attempt < 100 && !typed; ++attempt) {  // until the program has exported its tree
        typed = findTitled(ax, app, "Typed");
        if (!typed) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(typed);
    AXValue position, size;
    ASSERT_EQ(ax.copyAttributeValue(*typed, "AXPosition", position), AXError::success);
    ASSERT_EQ(ax.copyAttributeValue(*typed, "AXSize", size), AXError::success);
    // The middle keeps clear of the borders, where a neighbour or the container might be hit. An
    // element at 100, 200 of size 80 by 30 gives the point 140, 215.
    const CGPoint centre{position.get<CGPoint>()->x + size.get<CGSize>()->width / 2,
                         position.get<CGPoint>()->y + size.get<CGSize>()->height / 2};
    AXElement hit;
    ASSERT_EQ(ax.copyElementAtPosition(app, centre, hit), AXError::success);
    EXPECT_EQ(hit, *typed);
    // The last pixel of the 1600 by 1000 screen. The search is limited to the given application,
    // so what other programs show there does not matter.
    EXPECT_EQ(ax.copyElementAtPosition(app, CGPoint{1599, 999}, hit), AXError::noValue) << "outside its windows";

    // Activation goes through the window manager: the widget factory comes to the front, then our program.
    const int32_t factory = std::stoi(headless.value("WIDGET_FACTORY_PID"));
    // Activation is only a request to the window manager, which carries it out later, so the front
    // application is polled 50 times at 100 ms, about 5 s.
    auto frontmostBecomes = [&](int32_t pid) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::optional<RunningApplication> front = platform.workspace.frontmostApplication();
            if (front && front->pid == pid) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    // Both applications are brought forward in turn: whichever was in front at the start, at least
    // one of the two steps has to change something.
    ASSERT_TRUE(platform.workspace.activate(factory, 0));
    EXPECT_TRUE(frontmostBecomes(factory));
    ASSERT_TRUE(platform.workspace.activate(program->pid(), 0));
    EXPECT_TRUE(frontmostBecomes(program->pid()));

    EXPECT_TRUE(platform.permissions.accessibilityTrusted());
    EXPECT_TRUE(platform.permissions.screenCaptureTrusted());
}

/// Whether the application itself (pyatspi, not the backend) tells that its entry named `name` has the focus.
bool entryFocused(pid_t pid, const std::string& name) {
    const testing::ProcessResult read = testing::runProcess(
        "/usr/bin/python3", {CORVANE_SOURCE_DIR "/tests/native/element_state.py", std::to_string(pid), "text", name, "0"});
    return read.standardOutput.find("focused=1") != std::string::npos;
}

/// Focus is written only as "take it" (nothing gives it away without choosing where it goes); an entry takes it
/// from its window's other entry.
TEST(NativeDesktopPlatform, AnEntryTakesTheFocusWhenItIsWrittenAndOnlyATrueIsWritten) {
    HeadlessDesktop::start();
    const auto program = startWidgetTree(4);
    std::unique_ptr<corvane::NativeDesktop> desktop = corvane::NativeDesktop::connect();
    Accessibility& ax = desktop->platform().accessibility;
    const AXElement app = ax.createApplication(program->pid());
    std::optional<AXElement> emoji, typed;
    for (int attempt = 0; attempt < 100 && !(emoji && typed); ++attempt) {  // until the program exports its tree
        emoji = findTitled(ax, app, "Emoji");
        typed = findTitled(ax, app, "Typed");
        if (!emoji || !typed) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(emoji && typed);
    // The window gives one of them the focus as it opens, depending on whether it is active: first it is "Typed".
    ASSERT_EQ(ax.setAttributeValue(*typed, "AXFocused", AXValue(true)), AXError::success);
    ASSERT_TRUE(testing::eventually([&] { return entryFocused(program->pid(), "Typed"); }, 5s));
    ASSERT_FALSE(entryFocused(program->pid(), "Emoji"));

    bool settable = false;
    ASSERT_EQ(ax.isAttributeSettable(*emoji, "AXFocused", settable), AXError::success);
    EXPECT_TRUE(settable);
    EXPECT_EQ(ax.setAttributeValue(*typed, "AXFocused", AXValue(false)), AXError::attributeUnsupported);
    EXPECT_EQ(ax.setAttributeValue(*emoji, "AXFocused", AXValue(std::string("yes"))), AXError::illegalArgument);
    EXPECT_TRUE(entryFocused(program->pid(), "Typed"));
    EXPECT_FALSE(entryFocused(program->pid(), "Emoji"));

    ASSERT_EQ(ax.setAttributeValue(*emoji, "AXFocused", AXValue(true)), AXError::success);
    EXPECT_TRUE(testing::eventually([&] { return entryFocused(program->pid(), "Emoji"); }, 5s));
    EXPECT_FALSE(entryFocused(program->pid(), "Typed"));
    AXValue focused;
    ASSERT_EQ(ax.copyAttributeValue(*emoji, "AXFocused", focused), AXError::success);
    EXPECT_EQ(focused.get<bool>() ? *focused.get<bool>() : false, true);
}

/// A row below a list's view comes into it: GTK 3 answers false to the bridge's own scrolling of a tree's cells,
/// so the list's scroll bar moves instead, a page at a time while the row has no place and then by its distance.
TEST(NativeDesktopPlatform, ARowBelowAListsViewScrollsIntoIt) {
    HeadlessDesktop::start();
    std::vector<std::string> command{"zenity", "--list", "--title=Long list", "--column=Row"};
    for (int row = 0; row < 200; ++row) command.push_back("row" + std::to_string(row));
    DesktopProgram list(command);
    std::unique_ptr<corvane::NativeDesktop> desktop = corvane::NativeDesktop::connect();
    Accessibility& ax = desktop->platform().accessibility;
    const AXElement app = ax.createApplication(list.pid());
    std::optional<AXElement> row;
    for (int attempt = 0; attempt < 100 && !row; ++attempt) {  // until the dialog has exported its tree
        row = findTitled(ax, app, "row150");
        if (!row) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(row);
    auto placed = [&] {
        const testing::ProcessResult read =
            testing::runProcess("/usr/bin/python3", {CORVANE_SOURCE_DIR "/tests/native/element_state.py",
                                                     std::to_string(list.pid()), "table cell", "row150", "0"});
        return read.standardOutput.find("placed=1") != std::string::npos;
    };
    ASSERT_FALSE(placed());
    ASSERT_EQ(ax.performAction(*row, "AXScrollToVisible"), AXError::success);
    EXPECT_TRUE(testing::eventually(placed, 5s));
    // Already in view: nothing to move, and still a success.
    EXPECT_EQ(ax.performAction(*row, "AXScrollToVisible"), AXError::success);
    EXPECT_TRUE(placed());
}

TEST(NativeDesktopSelection, WithoutADisplayOrAnAccessibilityBusExitsWithStatus2NamingWhatIsMissing) {
    TemporaryDirectory directory;
    const std::string tokenPath = directory.write("token", "t\n");
    // The token file is a real one, so that the arguments are complete and the run gets as far as
    // choosing its backend.
    const std::vector<std::string> arguments{"--agent", directory.file("agent.sock"), "--token-file", tokenPath};
    // DISPLAY is set to nothing explicitly, because this process may already have one from a
    // desktop that an earlier test started.
    const auto noDisplay = testing::runProcess(CORVANE_EXECUTABLE, arguments,
                                               {"CORVANE_COMPUTER_USE_BACKEND=native", "DISPLAY="});
    EXPECT_EQ(noDisplay.exitStatus, 2);
    EXPECT_NE(noDisplay.standardError.find("DISPLAY is not set"), std::string::npos) << noDisplay.standardError;

    // Now there is a working display, so the second run gets past that check and fails at the bus.
    HeadlessDesktop::start();
    // Both ways to the accessibility bus are closed, the session bus that hands out its address
    // and the variable that names it directly. The path lies in the temporary directory, where
    // nothing listens.
    const auto noBus = testing::runProcess(CORVANE_EXECUTABLE, arguments,
                                           {"CORVANE_COMPUTER_USE_BACKEND=native",
                                            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + directory.file("no-bus"),
                                            "AT_SPI_BUS_ADDRESS=unix:path=" + directory.file("no-bus")});
    EXPECT_EQ(noBus.exitStatus, 2);
    EXPECT_NE(noBus.standardError.find("accessibility bus"), std::string::npos) << noBus.standardError;
    // Exactly one line break: the user gets a single message, without further warnings from the
    // libraries around it.
    EXPECT_EQ(std::count(noBus.standardError.begin(), noBus.standardError.end(), '\n'), 1) << noBus.standardError;
}

}  // namespace
}  // namespace corvane
