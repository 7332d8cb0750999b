// Foreground input on the headless desktop: keys, text and clicks reach a real GTK 3 window through the X server,
// what arrived is read back from the application itself (what zenity prints when its dialog is answered), no key
// is left held afterwards, and input aimed at a window that does not hold the focus is refused with nothing sent.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <functional>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>
#include <regex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/input/Input.hpp"
#include "ComputerUseMacOS/platform/native/NativeDesktop.hpp"
#include "ComputerUseMacOS/platform/native/X11EventSystem.hpp"
#include "ComputerUseMacOS/platform/native/X11Pasteboard.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "native/HeadlessDesktop.hpp"
#include "native/NativeAgentTest.hpp"
#include "support/RunProcess.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::DesktopProgram;

/// The keycodes the X server holds down now.
std::vector<int> keysDown() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {-1};
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XCloseDisplay(display);
    std::vector<int> down;
    for (int code = 0; code < 256; ++code) {
        if (keys[code / 8] & (1 << (code % 8))) down.push_back(code);
    }
    return down;
}

/// Where the pointer is and which buttons and modifiers the X server holds down (XQueryPointer's mask).
struct PointerState {
    int x = 0, y = 0;
    unsigned mask = 0;
    bool operator==(const PointerState&) const = default;
};
std::ostream& operator<<(std::ostream& out, const PointerState& p) {
    return out << p.x << "," << p.y << " mask " << p.mask;
}
PointerState pointerState() {
    PointerState state;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {-1, -1, ~0u};
    Window root = None, child = None;
    int windowX = 0, windowY = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &state.x, &state.y, &windowX, &windowY, &state.mask);
    XCloseDisplay(display);
    return state;
}
constexpr unsigned buttonsMask = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;

class Input : public testing::NativeAgentTest {
protected:
    /// A zenity entry dialog, observed once its entry is in its tree; its window (null when it did not show).
    json openEntry(DesktopProgram& dialog) {
        json window;
        testing::eventually(
            [&] {
                const json state = call("getAppState", {{"app", app(dialog)}, {"noScreenshot", true}});
                if (!state.value("ok", false)) return false;
                const json& snapshot = state["result"]["snapshot"];
                if (snapshot["treeText"].get<std::string>().find("text field") == std::string::npos) return false;
                window = snapshot["window"];
                return true;
            },
            20s);
        return window;
    }

    static std::string app(const DesktopProgram& program) { return "pid:" + std::to_string(program.pid()); }

    json act(const std::string& method, json params) {
        params["noScreenshot"] = true;
        params["restoreWindow"] = true;
        return call(method, params);
    }
};

/// The screen centre of the push button named `name` in the process `pid`, as its accessibility bridge reports it.
std::optional<std::pair<int, int>> buttonCentre(pid_t pid, const std::string& name) {
    const testing::ProcessResult found = testing::runProcess(
        "/usr/bin/python3",
        {"-c",
         "import sys, pyatspi\n"
         "pid, name = int(sys.argv[1]), sys.argv[2]\n"
         "def walk(node):\n"
         "    if node.getRoleName() == 'push button' and node.name == name:\n"
         "        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)\n"
         "        print(e.x + e.width // 2, e.y + e.height // 2); sys.exit(0)\n"
         "    for child in node: walk(child)\n"
         "for app in pyatspi.Registry.getDesktop(0):\n"
         "    if app and app.get_process_id() == pid: walk(app)\n"
         "sys.exit(1)\n",
         std::to_string(pid), name});
    int x = 0, y = 0;
    if (found.exitStatus != 0 || std::sscanf(found.standardOutput.c_str(), "%d %d", &x, &y) != 2) return std::nullopt;
    return std::make_pair(x, y);
}

/// Runs a pyatspi script over the process's tree (`app` bound to its application) and returns what it prints.
std::string askApplication(pid_t pid, const std::string& body) {
    return testing::runProcess("/usr/bin/python3",
                               {"-c",
                                "import sys, pyatspi\n"
                                "def walk(node, depth=0):\n"
                                "    yield node\n"
                                "    if depth < 30:\n"
                                "        for child in node:\n"
                                "            if child: yield from walk(child, depth + 1)\n"
                                "for app in pyatspi.Registry.getDesktop(0):\n"
                                "    if app and app.get_process_id() == int(sys.argv[1]):\n" +
                                    body,
                                std::to_string(pid)})
        .standardOutput;
}

/// The role of the element that has the keyboard focus in the process, as its bridge tells.
std::string focusedRole(pid_t pid) {
    std::string role = askApplication(pid,
                                      "        for node in walk(app):\n"
                                      "            if node.getState().contains(pyatspi.STATE_FOCUSED):\n"
                                      "                print(node.getRoleName()); sys.exit(0)\n");
    return role.substr(0, role.find('\n'));
}

/// The screen extents of the process's first editable text.
std::optional<std::array<int, 4>> entryExtents(pid_t pid) {
    const std::string line = askApplication(pid,
                                            "        for node in walk(app):\n"
                                            "            if node.getState().contains(pyatspi.STATE_EDITABLE):\n"
                                            "                e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)\n"
                                            "                print(e.x, e.y, e.width, e.height); sys.exit(0)\n");
    std::array<int, 4> e{};
    if (std::sscanf(line.c_str(), "%d %d %d %d", &e[0], &e[1], &e[2], &e[3]) != 4) return std::nullopt;
    return e;
}

/// Whether the process `pid` tells its accessibility bridge that one of its windows is active (it learns so from the
/// X server after the window manager's activation, and the provider's focus check reads it there).
bool applicationActive(pid_t pid) {
    return testing::runProcess(
               "/usr/bin/python3",
               {"-c",
                "import sys, pyatspi\n"
                "for app in pyatspi.Registry.getDesktop(0):\n"
                "    if app and app.get_process_id() == int(sys.argv[1]):\n"
                "        if any(w.getState().contains(pyatspi.STATE_ACTIVE) for w in app): sys.exit(0)\n"
                "sys.exit(1)\n",
                std::to_string(pid)})
               .exitStatus == 0;
}

/// Asks the window manager to keep `window` above the others.
void keepAbove(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // add
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_ABOVE", False));
    event.xclient.data.l[3] = 1;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
}

std::string firstLine(const testing::ProcessResult& result) {
    const std::string& out = result.standardOutput;
    return out.substr(0, out.find('\n'));
}

/// The window the window manager reports active now.
std::string activeWindow() { return firstLine(testing::runProcess("/usr/bin/xdotool", {"getactivewindow"})); }

/// Brings the dialog's window in front and waits until the application knows: a window manager may leave a new
/// window behind the one holding the focus, and a window that maps later (the desktop's own applications at the
/// suite's start) may take the focus from it.
bool inFront(const DesktopProgram& dialog, const json& window) {
    const std::string id = std::to_string(window["id"].get<uint32_t>());
    return testing::eventually([&] {
        if (activeWindow() != id) testing::runProcess("/usr/bin/xdotool", {"windowactivate", "--sync", id});
        return activeWindow() == id && applicationActive(dialog.pid());
    });
}

TEST_F(Input, KeysTextAndHotkeysReachTheFocusedEntryAndNoKeyStaysDown) {
    DesktopProgram dialog({"zenity", "--entry", "--title=Keys", "--text=Name"});
    const json window = openEntry(dialog);
    ASSERT_TRUE(window.is_object());
    ASSERT_TRUE(inFront(dialog, window));

    const json typed = act("typeText", {{"app", app(dialog)}, {"text", "Hello, World 42!"}});
    ASSERT_TRUE(typed.value("ok", false)) << typed.dump();
    EXPECT_EQ(typed["result"]["action"]["delivery"], "foreground");
    EXPECT_EQ(keysDown(), std::vector<int>{});
    const json selected = act("hotkey", {{"app", app(dialog)}, {"key", "ctrl+a"}});
    ASSERT_TRUE(selected.value("ok", false)) << selected.dump();
    EXPECT_EQ(keysDown(), std::vector<int>{});
    // Replaces the selection; the shifted symbols need the shift level of their keys.
    const json replaced = act("typeText", {{"app", app(dialog)}, {"text", "Fresh_~Text: (x)"}});
    ASSERT_TRUE(replaced.value("ok", false)) << replaced.dump();
    for (const char* key : {"Left", "BackSpace"}) {
        const json pressed = act("pressKey", {{"app", app(dialog)}, {"key", key}});
        ASSERT_TRUE(pressed.value("ok", false)) << key << ": " << pressed.dump();
    }
    EXPECT_EQ(keysDown(), std::vector<int>{});

    // Answered by another client's key, so that what the entry holds is read from the application alone.
    testing::runProcess("/usr/bin/xdotool", {"key", "Return"});
    EXPECT_EQ(dialog.readLine(10s), "Fresh_~Text: ()");
}

/// The keyboard map as the core protocol reads it, every keycode's symbols.
std::vector<KeySym> keyboardMapping() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    int low = 0, high = 0, perKeycode = 0;
    XDisplayKeycodes(display, &low, &high);
    KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &perKeycode);
    std::vector<KeySym> mapping(symbols, symbols + (high - low + 1) * perKeycode);
    XFree(symbols);
    XCloseDisplay(display);
    return mapping;
}

/// Sets the display's keyboard layout for a test and the US layout back afterwards.
struct KeyboardLayout {
    explicit KeyboardLayout(const std::string& layout) {
        EXPECT_EQ(testing::runProcess("/usr/bin/setxkbmap", {layout}).exitStatus, 0) << layout;
    }
    ~KeyboardLayout() { testing::runProcess("/usr/bin/setxkbmap", {"us"}); }
};

TEST_F(Input, TextOfCharactersTheLayoutLacksOrShiftsToOtherLevelsArrivesWholeAndTheMapIsLeftAsItWas) {
    // Under each layout some of these need AltGr or Shift (French digits, German braces and @), and some are
    // on no key at all (é under US and German, ß under US and French, the CJK and the emoji everywhere); the run
    // of kana holds more such characters than the keyboard has spare keycodes, so keys are lent more than once.
    const std::string text = "Grüße: é ß 中文 😀 @{}[]|~ 0123 AZERTY qwertz "
                             "ぁあぃいぅうぇえぉおかがきぎくぐけげこごさざしじすずせぜそぞただ";
    for (const char* layout : {"us", "de", "fr"}) {
        SCOPED_TRACE(layout);
        const KeyboardLayout keyboard(layout);
        const std::vector<KeySym> before = keyboardMapping();
        DesktopProgram dialog({"zenity", "--entry", "--title=Layout", "--text=Name"});
        const json window = openEntry(dialog);
        ASSERT_TRUE(window.is_object());
        // Behind another application's window: the provider brings it forward itself.
        const std::string factory = firstLine(testing::runProcess(
            "/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", testing::HeadlessDesktop::start().value("WIDGET_FACTORY_PID")}));
        testing::runProcess("/usr/bin/xdotool", {"windowactivate", "--sync", factory});
        ASSERT_EQ(activeWindow(), factory);
        const json typed = act("typeText", {{"app", app(dialog)}, {"text", text}});
        ASSERT_TRUE(typed.value("ok", false)) << typed.dump();
        EXPECT_EQ(keysDown(), std::vector<int>{});
        EXPECT_EQ(keyboardMapping(), before);
        testing::runProcess("/usr/bin/xdotool", {"key", "Return"});
        EXPECT_EQ(dialog.readLine(10s), text);
    }
}

TEST_F(Input, TabMovesTheFocusAndADoubleClickSelectsTheWordThere) {
    DesktopProgram dialog({"zenity", "--entry", "--title=Pointer", "--text=Name", "--entry-text=hello world"});
    const json window = openEntry(dialog);
    ASSERT_TRUE(window.is_object());
    ASSERT_TRUE(inFront(dialog, window));
    const std::optional<std::array<int, 4>> entry = entryExtents(dialog.pid());
    ASSERT_TRUE(entry);
    const int wx = window["x"].get<int>(), wy = window["y"].get<int>();

    // Tab leaves the entry for a button, shift+tab comes back.
    ASSERT_EQ(focusedRole(dialog.pid()), "text");
    ASSERT_TRUE(act("pressKey", {{"app", app(dialog)}, {"key", "Tab"}}).value("ok", false));
    EXPECT_TRUE(testing::eventually([&] { return focusedRole(dialog.pid()) == "push button"; })) << focusedRole(dialog.pid());
    ASSERT_TRUE(act("hotkey", {{"app", app(dialog)}, {"key", "shift+tab"}}).value("ok", false));
    EXPECT_TRUE(testing::eventually([&] { return focusedRole(dialog.pid()) == "text"; })) << focusedRole(dialog.pid());

    // Two presses at one point within the toolkit's double-click time select the word there; typing replaces it.
    const json twice = act("click", {{"app", app(dialog)}, {"x", (*entry)[0] + 14 - wx},
                                     {"y", (*entry)[1] + (*entry)[3] / 2 - wy}, {"clickCount", 2}});
    ASSERT_TRUE(twice.value("ok", false)) << twice.dump();
    ASSERT_TRUE(act("typeText", {{"app", app(dialog)}, {"text", "HEY"}}).value("ok", false));

    EXPECT_EQ(keysDown(), std::vector<int>{});
    EXPECT_EQ(pointerState().mask & buttonsMask, 0u);

    testing::runProcess("/usr/bin/xdotool", {"key", "Return"});
    EXPECT_EQ(dialog.readLine(10s), "HEY world");
}

/// The extents of the process's first element of that role, and its Value's current value where it has one.
struct Part {
    int x = 0, y = 0, width = 0, height = 0;
    double value = 0;
};
std::optional<Part> firstOfRole(pid_t pid, const std::string& role) {
    const std::string line = askApplication(
        pid,
        "        for node in walk(app):\n"
        "            if node.getRoleName() == '" + role + "' and node.getState().contains(pyatspi.STATE_SHOWING):\n"
        "                e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)\n"
        "                try: v = node.queryValue().currentValue\n"
        "                except NotImplementedError: v = 0\n"
        "                print(e.x, e.y, e.width, e.height, v); sys.exit(0)\n");
    Part part;
    if (std::sscanf(line.c_str(), "%d %d %d %d %lf", &part.x, &part.y, &part.width, &part.height, &part.value) != 5) {
        return std::nullopt;
    }
    return part;
}

TEST_F(Input, TheWheelScrollsAListByPagesInTheAskedDirection) {
    std::vector<std::string> argv{"zenity", "--list", "--title=Wheel", "--column=Row", "--height=300"};
    for (int row = 0; row < 400; ++row) argv.push_back("row " + std::to_string(row));
    DesktopProgram dialog(argv);
    json window;
    ASSERT_TRUE(testing::eventually([&] {
        const json state = call("getAppState", {{"app", app(dialog)}, {"noScreenshot", true}});
        if (!state.value("ok", false)) return false;
        window = state["result"]["snapshot"]["window"];
        return firstOfRole(dialog.pid(), "scroll bar").has_value();
    }, 20s));
    ASSERT_TRUE(inFront(dialog, window));
    const std::optional<Part> list = firstOfRole(dialog.pid(), "table");
    ASSERT_TRUE(list);
    const auto wheel = [&](const char* direction, double pages) {
        const json scrolled = act("scroll", {{"app", app(dialog)}, {"direction", direction}, {"pages", pages},
                                             {"x", list->x + list->width / 2 - window["x"].get<int>()},
                                             {"y", list->y + list->height / 2 - window["y"].get<int>()}});
        EXPECT_TRUE(scrolled.value("ok", false)) << scrolled.dump();
    };
    const auto position = [&] { return firstOfRole(dialog.pid(), "scroll bar").value_or(Part{}).value; };
    // Each step's effect is read once the list has settled (GTK 3 animates none of wheel scrolling).
    const auto settled = [&](double before) {
        double now = before;
        testing::eventually([&] { return (now = position()) != before; }, 3s);
        return now;
    };
    ASSERT_EQ(position(), 0);
    wheel("down", 1);
    const double onePage = settled(0);
    EXPECT_GT(onePage, 0);
    wheel("down", 1);
    const double twoPages = settled(onePage);
    EXPECT_NEAR(twoPages, 2 * onePage, onePage * 0.2);
    wheel("up", 2);
    EXPECT_EQ(settled(twoPages), 0);
    EXPECT_EQ(pointerState().mask & buttonsMask, 0u);
}

TEST_F(Input, DragsThroughIntermediatePointsMoveAScaleAndSelectText) {
    DesktopProgram scale({"zenity", "--scale", "--title=Drag", "--text=Level", "--value=10", "--min-value=0",
                          "--max-value=100", "--hide-value"});
    json window;
    ASSERT_TRUE(testing::eventually([&] {
        const json state = call("getAppState", {{"app", app(scale)}, {"noScreenshot", true}});
        if (!state.value("ok", false)) return false;
        window = state["result"]["snapshot"]["window"];
        return firstOfRole(scale.pid(), "slider").has_value();
    }, 20s));
    ASSERT_TRUE(inFront(scale, window));
    const std::optional<Part> slider = firstOfRole(scale.pid(), "slider");
    ASSERT_TRUE(slider);
    const int wx = window["x"].get<int>(), wy = window["y"].get<int>();
    const int y = slider->y + slider->height / 2 - wy;
    const json dragged = act("drag", {{"app", app(scale)},
                                      {"fromX", slider->x + slider->width / 10 - wx}, {"fromY", y},
                                      {"toX", slider->x + slider->width * 8 / 10 - wx}, {"toY", y}});
    ASSERT_TRUE(dragged.value("ok", false)) << dragged.dump();
    EXPECT_EQ(pointerState().mask & buttonsMask, 0u);
    testing::runProcess("/usr/bin/xdotool", {"key", "Return"});
    const std::string level = scale.readLine(10s);
    ASSERT_FALSE(level.empty());
    EXPECT_NEAR(std::stoi(level), 80, 10) << level;

    DesktopProgram dialog({"zenity", "--entry", "--title=Select", "--text=Name", "--entry-text=hello world"});
    window = openEntry(dialog);
    ASSERT_TRUE(window.is_object());
    ASSERT_TRUE(inFront(dialog, window));
    const std::optional<std::array<int, 4>> entry = entryExtents(dialog.pid());
    ASSERT_TRUE(entry);
    const int ex = (*entry)[0] - window["x"].get<int>(), ey = (*entry)[1] + (*entry)[3] / 2 - window["y"].get<int>();
    // A click past the text's end leaves nothing selected; the drag back to the start selects it all.
    ASSERT_TRUE(act("click", {{"app", app(dialog)}, {"x", ex + (*entry)[2] - 4}, {"y", ey}}).value("ok", false));
    const json selected = act("drag", {{"app", app(dialog)}, {"fromX", ex + (*entry)[2] - 4}, {"fromY", ey},
                                       {"toX", ex + 2}, {"toY", ey}});
    ASSERT_TRUE(selected.value("ok", false)) << selected.dump();
    ASSERT_TRUE(act("typeText", {{"app", app(dialog)}, {"text", "X"}}).value("ok", false));
    testing::runProcess("/usr/bin/xdotool", {"key", "Return"});
    EXPECT_EQ(dialog.readLine(10s), "X");
    EXPECT_EQ(keysDown(), std::vector<int>{});
}

TEST_F(Input, AnApplicationKilledWhileTextIsTypedLeavesNoKeyHeldAndTheMapAsItWas) {
    DesktopProgram dialog({"zenity", "--entry", "--title=Killed", "--text=Name"});
    const json window = openEntry(dialog);
    ASSERT_TRUE(window.is_object());
    ASSERT_TRUE(inFront(dialog, window));
    const std::vector<KeySym> before = keyboardMapping();
    std::string text;
    while (text.size() < 30000) text += "typing é中 ";
    client.send(json{{"id", ++lastId}, {"method", "typeText"}, {"token", testing::AgentProcess::token},
                     {"params", {{"app", app(dialog)}, {"text", text}, {"restoreWindow", true}, {"noScreenshot", true}}}}
                    .dump() +
                "\n");
    // Killed once the entry shows that typing has begun (the keys are posted faster than the entry takes them,
    // so the action is then past posting or in it, and its read-back finds the application gone).
    ASSERT_TRUE(testing::eventually([&] { return entryExtents(dialog.pid()) && !focusedRole(dialog.pid()).empty() &&
                                                 askApplication(dialog.pid(),
                                                                "        for node in walk(app):\n"
                                                                "            if node.getState().contains(pyatspi.STATE_EDITABLE):\n"
                                                                "                print(node.queryText().characterCount)\n")
                                                         .find_first_not_of("0\n") != std::string::npos; },
                                          20s));
    kill(dialog.pid(), SIGKILL);
    const std::optional<std::string> answer = client.readLine(60s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(keysDown(), std::vector<int>{});
    EXPECT_EQ(keyboardMapping(), before);
    EXPECT_EQ(call("handshake")["result"]["platform"], "linux");
}

TEST_F(Input, KeysAreRefusedWhileAnotherWindowHoldsTheInputFocus) {
    DesktopProgram dialog({"zenity", "--entry", "--title=Fence", "--text=Name", "--entry-text=kept"});
    const json window = openEntry(dialog);
    ASSERT_TRUE(window.is_object());
    ASSERT_TRUE(inFront(dialog, window));
    const std::string id = std::to_string(window["id"].get<uint32_t>());
    // Another client gives the keyboard focus to another application's window, behind the window manager's back.
    const std::string factory = firstLine(testing::runProcess(
        "/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", testing::HeadlessDesktop::start().value("WIDGET_FACTORY_PID")}));
    ASSERT_FALSE(factory.empty());
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XSetInputFocus(display, std::stoul(factory), RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    ASSERT_EQ(firstLine(testing::runProcess("/usr/bin/xdotool", {"getwindowfocus"})), factory);

    X11EventSystem events;
    SyntheticEvent key = SyntheticEvent::keyboard(0, true);
    key.unicodeString = u"x";
    try {
        events.postAll(0, {key, SyntheticEvent::keyboard(0, false)}, window["id"].get<uint32_t>());
        ADD_FAILURE() << "a key was sent while the focus lay elsewhere";
    } catch (const ProviderError& refused) {
        EXPECT_EQ(refused.code(), "window_not_focused");
        EXPECT_NE(refused.message().find("X server"), std::string::npos) << refused.message();
    }
    SyntheticEvent chord = SyntheticEvent::keyboard(0 /* a */, true);
    EXPECT_THROW(events.postAll(0, {SyntheticEvent::keyboard(59 /* control */, true), chord}, window["id"].get<uint32_t>()),
                 ProviderError);
    EXPECT_EQ(keysDown(), std::vector<int>{});

    testing::runProcess("/usr/bin/xdotool", {"windowactivate", "--sync", id});
    testing::runProcess("/usr/bin/xdotool", {"key", "Return"});
    EXPECT_EQ(dialog.readLine(10s), "kept");
}

TEST(InputKeyboardMap, ACharacterNoKeyGivesIsRefusedBeforeAnyKeyWhenNoKeycodeIsSpare) {
    testing::HeadlessDesktop::start();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // Every keycode without a symbol gets one for the test, so none is left to lend.
    int low = 0, high = 0, perKeycode = 0;
    XDisplayKeycodes(display, &low, &high);
    KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &perKeycode);
    std::vector<int> filled;
    for (int keycode = low; keycode <= high; ++keycode) {
        const KeySym* row = symbols + (keycode - low) * perKeycode;
        if (std::all_of(row, row + perKeycode, [](KeySym k) { return k == NoSymbol; })) filled.push_back(keycode);
    }
    XFree(symbols);
    ASSERT_FALSE(filled.empty());
    const auto fill = [&](KeySym with) {
        for (int keycode : filled) {
            KeySym one = with;
            XChangeKeyboardMapping(display, keycode, 1, &one, 1);
        }
        XSync(display, False);
    };
    fill(XK_F35);
    struct Emptied {
        std::function<void()> undo;
        ~Emptied() { undo(); }
    } emptied{[&] {
        fill(NoSymbol);
        XCloseDisplay(display);
    }};

    X11EventSystem events;
    SyntheticEvent mapped = SyntheticEvent::keyboard(0, true), unmapped = mapped;
    mapped.unicodeString = u"a";
    unmapped.unicodeString = u"\u00e9";
    try {
        events.postAll(0, {mapped, SyntheticEvent::keyboard(0, false), unmapped, SyntheticEvent::keyboard(0, false)}, 0);
        ADD_FAILURE() << "no refusal";
    } catch (const ProviderError& refused) {
        EXPECT_EQ(refused.code(), "accessibility_error");
        EXPECT_NE(refused.message().find("X keyboard map has no key for eacute"), std::string::npos) << refused.message();
    }
    EXPECT_EQ(keysDown(), std::vector<int>{});
}

TEST_F(Input, AClickAtAPointPressesTheButtonThere) {
    DesktopProgram dialog({"zenity", "--entry", "--title=Click", "--text=Name", "--entry-text=clicked"});
    const json window = openEntry(dialog);
    ASSERT_TRUE(window.is_object());
    const std::optional<std::pair<int, int>> ok = buttonCentre(dialog.pid(), "OK");
    ASSERT_TRUE(ok);
    act("click", {{"app", app(dialog)},
                  {"x", ok->first - window["x"].get<int>()},
                  {"y", ok->second - window["y"].get<int>()}});
    EXPECT_EQ(dialog.readLine(10s), "clicked");
    EXPECT_EQ(keysDown(), std::vector<int>{});
}

TEST_F(Input, AClickAtAPointOfTheTargetThatAnotherWindowCoversIsRefusedAndSendsNothing) {
    DesktopProgram target({"zenity", "--entry", "--title=Covered", "--text=Name", "--entry-text=target"});
    const json window = openEntry(target);
    ASSERT_TRUE(window.is_object());
    const std::optional<std::pair<int, int>> ok = buttonCentre(target.pid(), "OK");
    ASSERT_TRUE(ok);
    // The same dialog opens over it, where the window manager keeps it.
    DesktopProgram cover({"zenity", "--entry", "--title=Cover", "--text=Name", "--entry-text=cover"});
    const json covering = openEntry(cover);
    ASSERT_TRUE(covering.is_object());
    keepAbove(covering["id"].get<unsigned long>());
    ASSERT_TRUE(testing::eventually([&] { return buttonCentre(cover.pid(), "OK") == ok; }));

    // Somewhere the click would not go.
    testing::runProcess("/usr/bin/xdotool", {"mousemove", "5", "5"});
    const PointerState before = pointerState();
    const json refused = act("click", {{"app", app(target)},
                                       {"x", ok->first - window["x"].get<int>()},
                                       {"y", ok->second - window["y"].get<int>()}});
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_EQ(refused["error"].value("code", ""), "window_not_focused") << refused.dump();
    // Both dialogs still show, unanswered: neither OK button was pressed.
    EXPECT_EQ(cover.readLine(1s), "");
    EXPECT_EQ(target.readLine(1s), "");
    EXPECT_EQ(buttonCentre(cover.pid(), "OK"), ok);
    EXPECT_TRUE(buttonCentre(target.pid(), "OK"));
    EXPECT_EQ(keysDown(), std::vector<int>{});
    // Refused before the pointer moved there, and no button is held.
    EXPECT_EQ(pointerState(), before);
    EXPECT_EQ(before.mask & buttonsMask, 0u);
}

/// The clipboard as xclip, an independent client, reads it in one target.
std::string clipboard(const std::string& target = "UTF8_STRING") {
    return testing::runProcess("/usr/bin/xclip", {"-selection", "clipboard", "-t", target, "-o"}).standardOutput;
}

/// Has xclip own the clipboard with a file's bytes in one target, and waits until it serves them.
void offerOnClipboard(const std::string& path, const std::string& target, const std::string& expected) {
    // xclip stays to serve the selection: its output goes nowhere, so that waiting for its exit does not wait on it.
    testing::runProcess("/bin/sh",
                        {"-c", "exec /usr/bin/xclip -selection clipboard -t \"$1\" -i \"$2\" >/dev/null 2>&1", "sh",
                         target, path});
    ASSERT_TRUE(testing::eventually([&] { return clipboard(target) == expected; })) << target;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string writeTemporary(const std::string& name, const std::string& bytes) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

/// Pastes `text` the way pasteText does when the focused element takes no text from its bridge (the GTK entries
/// here all do): alone on the clipboard, the platform's paste chord through its own events, the previous
/// contents back.
void pasteThroughTheClipboard(Platform& platform, const std::string& text) {
    const std::vector<SyntheticEvent> keys = input::keyEvents(platform, platform.description.pasteChord);
    input::withPasteboardText(platform, text, [&] { platform.events.postAll(0, keys, 0); });
}

TEST_F(Input, TextPastedThroughTheClipboardArrivesExactlyAndTheClipboardsTextOrImageIsRestored) {
    DesktopProgram dialog({"zenity", "--entry", "--title=Paste", "--text=Name"});
    const json window = openEntry(dialog);
    ASSERT_TRUE(window.is_object());
    ASSERT_TRUE(inFront(dialog, window));
    const std::unique_ptr<NativeDesktop> desktop = NativeDesktop::connect();
    Platform platform = desktop->platform();

    const std::string image = CORVANE_SOURCE_DIR "/bench/data/window-ui-1280x800.png";
    struct Previous {
        std::string path, target, bytes, pasted;
    };
    const std::vector<Previous> cases{
        {writeTemporary("previous.txt", "what the user copied"), "UTF8_STRING", "what the user copied",
         "Grüße, 中文 "},
        {image, "image/png", fileBytes(image), "and more"},
    };
    std::string expected;
    for (const Previous& previous : cases) {
        SCOPED_TRACE(previous.target);
        offerOnClipboard(previous.path, previous.target, previous.bytes);
        pasteThroughTheClipboard(platform, previous.pasted);
        EXPECT_EQ(keysDown(), std::vector<int>{});
        expected += previous.pasted;
        EXPECT_TRUE(testing::eventually([&] { return clipboard(previous.target) == previous.bytes; }));
    }
    testing::runProcess("/usr/bin/xdotool", {"key", "Return"});
    EXPECT_EQ(dialog.readLine(10s), expected);
}

TEST_F(Input, AMegabytePastedThroughTheClipboardArrivesWhole) {
    DesktopProgram dialog({"zenity", "--text-info", "--editable", "--title=Large"});
    json window;
    ASSERT_TRUE(testing::eventually(
        [&] {
            const json state = call("getAppState", {{"app", app(dialog)}, {"noScreenshot", true}});
            if (!state.value("ok", false)) return false;
            window = state["result"]["snapshot"]["window"];
            return state["result"]["snapshot"]["treeText"].get<std::string>().find("text area") != std::string::npos;
        },
        20s));
    ASSERT_TRUE(inFront(dialog, window));
    const std::unique_ptr<NativeDesktop> desktop = NativeDesktop::connect();
    Platform platform = desktop->platform();

    std::vector<std::string> lines;
    std::string large;
    for (size_t i = 0; large.size() < (1u << 20); ++i) {
        lines.push_back("line " + std::to_string(i) + " ünï " + std::string(60, 'x'));
        large += lines.back() + "\n";
    }
    offerOnClipboard(writeTemporary("previous.txt", "copied before"), "UTF8_STRING", "copied before");
    pasteThroughTheClipboard(platform, large);
    EXPECT_EQ(keysDown(), std::vector<int>{});
    EXPECT_TRUE(testing::eventually([&] { return clipboard() == "copied before"; }));

    const std::optional<std::pair<int, int>> ok = buttonCentre(dialog.pid(), "OK");
    ASSERT_TRUE(ok);
    testing::runProcess("/usr/bin/xdotool",
                        {"mousemove", std::to_string(ok->first), std::to_string(ok->second), "click", "1"});
    for (const std::string& line : lines) {
        const std::string read = dialog.readLine(10s);
        ASSERT_EQ(read, line);
    }
}

/// Both ways through INCR: a text larger than the server takes in one request is read from another owner whole,
/// and served to another reader whole; the change count follows who holds the clipboard.
TEST(X11PasteboardOnTheDesktop, AMegabyteTextGoesBothWaysWholeAndTheChangeCountFollowsTheOwner) {
    testing::HeadlessDesktop::start();
    std::string large;
    for (size_t i = 0; large.size() < (1u << 20); ++i) large += "line " + std::to_string(i) + " ünï\n";
    X11Pasteboard pasteboard;

    const int64_t before = pasteboard.changeCount();
    offerOnClipboard(writeTemporary("large.txt", large), "UTF8_STRING", large);
    EXPECT_TRUE(testing::eventually([&] { return pasteboard.changeCount() > before; }));
    const std::vector<PasteboardItem> items = pasteboard.items();
    ASSERT_EQ(items.size(), 1u);
    const auto& types = items[0].dataByType;
    const auto utf8 = std::find_if(types.begin(), types.end(), [](const auto& t) { return t.first == "UTF8_STRING"; });
    ASSERT_NE(utf8, types.end());
    EXPECT_TRUE(utf8->second == large) << utf8->second.size() << " bytes of " << large.size();

    const int64_t taken = pasteboard.clearContents();
    EXPECT_GT(taken, before + 1);
    ASSERT_TRUE(pasteboard.setString(large + "end", NSPasteboardTypeString));
    EXPECT_EQ(pasteboard.changeCount(), taken) << "a write after a clear belongs to its change";
    EXPECT_TRUE(clipboard() == large + "end");
    EXPECT_TRUE(clipboard("text/plain;charset=utf-8") == large + "end");
    EXPECT_TRUE(pasteboard.awaitRead(1));

    // A clear leaves the clipboard without an owner, as it is when nobody copied anything.
    EXPECT_GT(pasteboard.clearContents(), taken);
    EXPECT_EQ(testing::runProcess("/usr/bin/xclip", {"-selection", "clipboard", "-o"}).exitStatus, 1);
    EXPECT_TRUE(pasteboard.items().empty());
}

}  // namespace
}  // namespace corvane
