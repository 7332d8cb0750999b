// Typing by keys on the native desktop, end to end: a text posted through the X server's test extension into a
// GTK 3 entry (zenity's) until the application has taken every key (the dialog answered with Return prints what
// the entry holds), against the same text typed with xdotool in the same run; and text whose characters no key of
// the layout gives, which lends them to spare keycodes in batches: the remaps it needed and what they cost per
// character against typing mapped characters; and a click by pointer over the socket against getAppState of the
// same window; and texts pasted through the clipboard (with what it held before put back), end to end. Run it
// inside the headless desktop:
//
//   scripts/headless-desktop --no-apps build/bin/native_typing [--long N] [--no-typing]

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unicode/unistr.h>

#include "ComputerUseMacOS/input/Input.hpp"
#include "ComputerUseMacOS/platform/native/NativeDesktop.hpp"
#include "ComputerUseMacOS/platform/native/X11EventSystem.hpp"
#include "ComputerUseMacOS/transport/SocketListener.hpp"
#include "SocketBench.hpp"

extern char** environ;

using namespace corvane;

namespace {

using Clock = std::chrono::steady_clock;
using bench::request;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "native_typing: %s\n", message.c_str());
    std::exit(2);
}

/// A program with its standard output on a pipe; ended when this goes.
struct Program {
    pid_t pid = 0;
    int output = -1;
    std::string buffer;
    explicit Program(std::vector<std::string> argv) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) die("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) die("cannot start " + argv[0]);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        output = pipeFds[0];
    }
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        close(output);
    }
    std::string readLine(std::chrono::seconds timeout) {
        const auto end = Clock::now() + timeout;
        while (buffer.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd descriptor{output, POLLIN, 0};
            if (left <= 0 || poll(&descriptor, 1, static_cast<int>(left)) <= 0) return "";
            char chunk[65536];
            const ssize_t got = read(output, chunk, sizeof chunk);
            if (got <= 0) return "";
            buffer.append(chunk, static_cast<size_t>(got));
        }
        const size_t at = buffer.find('\n');
        std::string line = buffer.substr(0, at);
        buffer.erase(0, at + 1);
        return line;
    }
};

int run(const std::vector<std::string>& argv) {
    Program program(argv);
    int status = 0;
    waitpid(program.pid, &status, 0);
    program.pid = 0;
    return status;
}

std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        while (fgets(chunk, sizeof chunk, pipe)) text += chunk;
        pclose(pipe);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

/// A zenity entry in front with the keyboard focus.
std::unique_ptr<Program> entry() {
    auto dialog = std::make_unique<Program>(std::vector<std::string>{"zenity", "--entry", "--title=Typing", "--text=Text"});
    const std::string pid = std::to_string(dialog->pid);
    std::string window;
    for (int i = 0; i < 200 && window.empty(); ++i) {
        window = output("xdotool search --onlyvisible --pid " + pid + " 2>/dev/null | tail -1");
        if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (window.empty()) die("zenity showed no window");
    for (int i = 0; i < 100 && output("xdotool getactivewindow") != window; ++i) {
        run({"xdotool", "windowactivate", "--sync", window});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The entry takes keys once the dialog has mapped and focused it; its first paint is a fair sign of that.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return dialog;
}

std::vector<SyntheticEvent> textEvents(const std::string& text) {
    const icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(text);
    std::vector<SyntheticEvent> events;
    for (int32_t i = 0; i < utf16.length(); i = utf16.moveIndex32(i, 1)) {
        const int32_t next = utf16.moveIndex32(i, 1);
        SyntheticEvent down = SyntheticEvent::keyboard(0, true);
        down.unicodeString.assign(reinterpret_cast<const char16_t*>(utf16.getBuffer()) + i, static_cast<size_t>(next - i));
        events.push_back(std::move(down));
        events.push_back(SyntheticEvent::keyboard(0, false));
    }
    return events;
}

struct Typed {
    double seconds = 0;
    bool whole = false;
    X11EventSystem::Remaps remaps;
};

Typed typeByProvider(X11EventSystem& events, const std::string& text) {
    auto dialog = entry();
    const std::vector<SyntheticEvent> keys = textEvents(text);
    const auto start = Clock::now();
    events.postAll(0, keys, 0);
    Typed typed;
    typed.remaps = events.lastRemaps();
    events.postAll(0, {SyntheticEvent::keyboard(36, true), SyntheticEvent::keyboard(36, false)}, 0);
    const std::string line = dialog->readLine(std::chrono::seconds(120));
    typed.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    typed.whole = line == text;
    if (!typed.whole) std::printf("  sent     %.60s\n  received %.60s\n", text.c_str(), line.c_str());
    return typed;
}

Typed typeByXdotool(const std::string& text) {
    auto dialog = entry();
    const auto start = Clock::now();
    run({"xdotool", "type", "--delay", "0", "--", text});
    run({"xdotool", "key", "Return"});
    const std::string line = dialog->readLine(std::chrono::seconds(120));
    Typed typed;
    typed.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    typed.whole = line == text;
    return typed;
}

std::string mappedText(size_t length) {
    const std::string pattern = "The quick brown fox jumps over the lazy dog, 0123456789! ";
    std::string text;
    while (text.size() < length) text += pattern[text.size() % pattern.size()];
    return text;
}

/// Characters no key of the US layout gives, `distinct` different ones over and over.
std::string unmappedText(size_t length, size_t distinct) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        icu::UnicodeString(static_cast<UChar32>(0x4E00 + i % distinct)).toUTF8String(text);
    }
    return text;
}

void report(const char* what, size_t characters, const Typed& typed) {
    std::printf("%-44s %6zu chars  %8.1f ms  %8.0f chars/s  %s", what, characters, typed.seconds * 1000,
                characters / typed.seconds, typed.whole ? "arrived whole" : "NOT WHOLE");
    if (typed.remaps.requests) {
        std::printf("  remaps %zu for %zu chars, %.0f us per remap request itself", typed.remaps.requests,
                    typed.remaps.characters, typed.remaps.requestSeconds * 1e6 / typed.remaps.requests);
    }
    std::printf("\n");
}

/// A paste through the clipboard of the provider's own pasteboard with ctrl+v by the test extension, from the
/// clipboard's save to its restore, and until the entry has the text (the dialog answered with Return).
struct Pasted {
    double pasteSeconds = 0, arrivedSeconds = 0;
    bool whole = false, restored = false;
};

Pasted pasteByProvider(Platform& platform, X11EventSystem& events, const std::string& text) {
    run({"sh", "-c", "printf 'copied before' | xclip -selection clipboard -i >/dev/null 2>&1"});
    auto dialog = entry();
    const std::vector<SyntheticEvent> keys = input::keyEvents(platform, platform.description.pasteChord);
    const auto start = Clock::now();
    input::withPasteboardText(platform, text, [&] { events.postAll(0, keys, 0); });
    Pasted pasted;
    pasted.pasteSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    events.postAll(0, {SyntheticEvent::keyboard(36, true), SyntheticEvent::keyboard(36, false)}, 0);
    pasted.whole = dialog->readLine(std::chrono::seconds(60)) == text;
    pasted.arrivedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    pasted.restored = output("xclip -selection clipboard -o") == "copied before";
    return pasted;
}

}  // namespace

int main(int argc, char** argv) {
    size_t longLength = 10000;
    bool typing = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--long") == 0 && i + 1 < argc) longLength = std::strtoul(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--no-typing") == 0) typing = false;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!std::getenv("DISPLAY")) die("DISPLAY is not set: run it inside scripts/headless-desktop");
    X11EventSystem events;
    if (!events.createEventSource()) die("no XTest extension on this display");

    for (const size_t length : {size_t{100}, longLength}) {
        if (!typing) break;
        const std::string text = mappedText(length);
        report("by keys (XTest), mapped characters", length, typeByProvider(events, text));
        report("xdotool type --delay 0, same text", length, typeByXdotool(text));
    }
    // The same count of characters off the map: the difference per character is what lending keys costs.
    const size_t length = 1000;
    const Typed mapped = typing ? typeByProvider(events, mappedText(length)) : Typed{};
    if (typing) report("by keys, mapped characters", length, mapped);
    for (const size_t distinct : {size_t{8}, size_t{1000}}) {
        if (!typing) break;
        const Typed unmapped = typeByProvider(events, unmappedText(length, distinct));
        char what[64];
        std::snprintf(what, sizeof what, "by keys, unmapped (%zu distinct)", distinct);
        report(what, length, unmapped);
        std::printf("  cost of lending keys against mapped characters: %.1f us per character\n",
                    (unmapped.seconds - mapped.seconds) * 1e6 / length);
    }

    // A click that changes nothing (on the dialog's label), each with its observation and verdict, against the
    // observation alone.
    std::unique_ptr<NativeDesktop> desktop;
    try {
        desktop = NativeDesktop::connect();
    } catch (const std::exception& error) {
        die(error.what());
    }
    Platform platform = desktop->platform();
    char directory[] = "/tmp/native-typing-XXXXXX";
    if (!mkdtemp(directory)) die("mkdtemp failed");
    const std::string path = std::string(directory) + "/agent.sock";
    auto dialog = entry();
    const std::string app = "pid:" + std::to_string(dialog->pid);
    {
        SocketListener listener(path, std::string(bench::token), platform, [] {}, [] {}, [] {});
        listener.start();
        bench::Connection connection(path);
        const nlohmann::json state = nlohmann::json::parse(
            connection.roundTrip(request(1, "getAppState", {{"app", app}, {"noScreenshot", true}})), nullptr, false);
        if (!state.value("ok", false)) die("getAppState failed: " + state.dump());
        std::printf("click by pointer against getAppState of the same window (zenity entry dialog):\n");
        bench::measureAndReport(
            connection,
            {{"getAppState, noScreenshot", {request(2, "getAppState", {{"app", app}, {"noScreenshot", true}})}, "\"ok\":true"},
             {"click at a point (label), restoreWindow",
              {request(3, "click", {{"app", app}, {"x", 30}, {"y", 40}, {"restoreWindow", true}, {"noScreenshot", true}})},
              "\"ok\":true"}},
            20, 4);
    }
    // A GTK entry holds at most 65,535 characters.
    std::printf("pasteText through the clipboard into a zenity entry, the clipboard's text put back:\n");
    for (const size_t length : {size_t{100}, size_t{10000}, size_t{60000}}) {
        const Pasted pasted = pasteByProvider(platform, events, mappedText(length));
        std::printf("  %6zu chars  paste to restore %7.1f ms  to arrival %7.1f ms  %s, clipboard %s\n", length,
                    pasted.pasteSeconds * 1000, pasted.arrivedSeconds * 1000,
                    pasted.whole ? "arrived whole" : "NOT WHOLE", pasted.restored ? "restored" : "NOT RESTORED");
    }
    return 0;
}
