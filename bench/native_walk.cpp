// The native desktop's walk, end to end on a headless desktop: the walk of the widget factory's main window, of
// a 1,250-widget window of our own and of the browsers' windows on the native suite's test page, per element,
// against the reference walk with the system's Python AT-SPI bindings reading the same attributes; getAppState
// of those windows without a screenshot over the socket; the messages sent to the application per element, and
// the CPU time the application (all its processes) and the provider spend on one request; the window capture
// of the large window, its first (which redirects the window) and later ones; recording those windows into a
// scene against getAppState of them, and the scene's size per element. Run it inside the headless
// desktop:
//
//   scripts/headless-desktop build/bench/native_walk [--runs N] [--samples N] [--no-browsers]

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/ProviderConstants.hpp"
#include "ComputerUseMacOS/observation/AXSnapshotReader.hpp"
#include "ComputerUseMacOS/platform/native/AtspiAccessibility.hpp"
#include "ComputerUseMacOS/platform/native/NativeDesktop.hpp"
#include "ComputerUseMacOS/transport/SocketListener.hpp"
#include "SocketBench.hpp"

// Starts a widget program, connects to the native desktop, then measures the same accessibility
// object in two ways: called directly through walk, and served through a socket listener in this
// process. The message figures are differences between two readings of that object's cumulative
// counters, so each pair must closely enclose the work it describes. compare finds a window, times
// our walks between two readings, and runs the reference walk after the second one. main then
// repeats the bracketing around the socket requests, adding CPU readings for the widget program
// and for this process.
extern char** environ;

using namespace corvane;
using namespace corvane::bench;

namespace {

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "native_walk: %s\n", message.c_str());
    std::exit(2);
}

/// The messages between two readings of the counters, per element, by method: where a walk's time goes.
std::string messagesByMethod(const AtspiAccessibility::ReadCounters& before,
                             const AtspiAccessibility::ReadCounters& after, double elements) {
    std::string text;
    // The counters are cumulative, so a method's share is the later figure minus the earlier one.
    // A method missing from the earlier reading counts from zero, and one with no new messages is
    // left out. For example, 100 before and 2,500 after over 1,200 elements prints as 2.000.
    for (const auto& [method, sent] : after.byMethod) {
        const auto earlier = before.byMethod.find(method);
        const uint64_t count = sent - (earlier == before.byMethod.end() ? 0 : earlier->second);
        if (count == 0) continue;
        char part[96];
        std::snprintf(part, sizeof part, "%s%s %.3f", text.empty() ? "" : ", ", method.c_str(),
                      static_cast<double>(count) / elements);
        text += part;
    }
    return text;
}

// Takes its argument by value, so sorting leaves the caller's order alone. An even count gives the
// upper of the two middle values: for four runs that is index 2, the third smallest. No values
// give 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

/// Our GTK program with a generated tree of widgets, stopped when this goes.
class WidgetTree {
public:
    // Returns once the program's first output line begins with "ready"; until then it blocks on
    // the pipe. Any other first line, or end of file, ends the benchmark.
    explicit WidgetTree(int widgets) {
        int output[2];
        if (pipe(output) != 0) die("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The program's standard output becomes the pipe's write end, which is how its ready line
        // gets here. The read end is closed in the child because it belongs to this process.
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        const std::string count = std::to_string(widgets);
        const char* argv[] = {CORVANE_WIDGET_TREE_APP, "--widgets", count.c_str(), nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
            die("cannot start the widget tree program");
        }
        posix_spawn_file_actions_destroy(&actions);
        // Our copy of the write end must be closed before reading. While it stayed open, a program
        // that exited without printing would never produce end of file, and fgets would wait
        // forever.
        close(output[1]);
        FILE* lines = fdopen(output[0], "r");
        char line[256] = {};
        if (!lines || !std::fgets(line, sizeof line, lines) || std::strncmp(line, "ready", 5) != 0) {
            die("the widget tree program did not come up");
        }
        std::fclose(lines);
    }
    ~WidgetTree() {
        // The signal asks the program to end and waitpid then reaps it, so no zombie is left. The
        // wait has no time limit.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

/// A browser on the native suite's test page, in a process group of its own with a fresh profile, stopped
/// with all its processes when this goes.
class Browser {
public:
    Browser(const std::string& name, std::vector<std::string> argv, const std::vector<std::string>& environment)
        : name_(name) {
        char directory[] = "/tmp/native-walk-profile-XXXXXX";
        if (!mkdtemp(directory)) die("mkdtemp failed");
        profile_ = directory;
        for (std::string& argument : argv) {
            if (const size_t at = argument.find("{profile}"); at != std::string::npos) {
                argument.replace(at, std::strlen("{profile}"), profile_);
            }
        }
        argv.push_back("file://" CORVANE_SOURCE_DIR "/tests/native/pages/form.html");
        std::vector<std::string> variables;
        for (char** variable = environ; *variable; ++variable) variables.emplace_back(*variable);
        variables.insert(variables.end(), environment.begin(), environment.end());
        std::vector<char*> args, env;
        for (std::string& argument : argv) args.push_back(argument.data());
        for (std::string& variable : variables) env.push_back(variable.data());
        args.push_back(nullptr);
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), env.data()) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~Browser() {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            kill(-pid_, SIGKILL);
        }
        std::system(("rm -rf '" + profile_ + "'").c_str());
    }
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;
    const std::string& name() const { return name_; }
    /// The process group: the browser's processes.
    pid_t group() const { return pid_; }

private:
    std::string name_;
    std::string profile_;
    pid_t pid_ = 0;
};

/// The process of a group that owns a window, once one does (browsers start through launchers and helpers).
pid_t windowOwnerIn(Workspace& workspace, pid_t group, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        for (const RunningApplication& application : workspace.runningApplications()) {
            if (getpgid(application.pid) == group) return application.pid;
        }
        usleep(200000);
    }
    return 0;
}

AXElement windowOf(Accessibility& ax, pid_t pid, const std::string& title, int attempts = 100) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        AXValue windows;
        if (ax.copyAttributeValue(ax.createApplication(pid), "AXWindows", windows) == AXError::success) {
            for (const AXValue& window : *windows.get<AXValue::Array>()) {
                AXValue name;
                const AXElement* element = window.get<AXElement>();
                if (element && ax.copyAttributeValue(*element, "AXTitle", name) == AXError::success &&
                    name.get<std::string>()->find(title) != std::string::npos) {
                    return *element;
                }
            }
        }
        usleep(100000);
    }
    die("no window titled '" + title + "' of process " + std::to_string(pid));
}

/// How many elements a walk reads at most, the provider's and the reference's alike: an observation renders no
/// more than this, and reads nothing past it.
constexpr size_t walkLimit = 1200;

/// The provider's walk: every element through one batched read and its action names (and whether its value
/// is settable, for the roles whose value the tree text marks so), depth first, up to walkLimit elements. The
/// number of elements read.
size_t walk(Accessibility& ax, const AXElement& window) {
    // The answers are read by position below: index 0 as the role and index 1 as the children. The
    // order of attributeNames must keep those two in front.
    static const std::vector<std::string> names(AXSnapshotReader::attributeNames.begin(),
                                                AXSnapshotReader::attributeNames.end());
    std::vector<AXElement> pending{window};
    std::vector<AttributeAnswer> answers;
    std::vector<std::string> actions;
    size_t read = 0;
    while (!pending.empty() && read < walkLimit) {
        const AXElement element = pending.back();
        pending.pop_back();
        // An element whose batched read fails is dropped with its whole subtree and does not count
        // towards the limit.
        if (ax.copyMultipleAttributeValues(element, names, answers) != AXError::success) continue;
        ++read;
        ax.copyActionNames(element, actions);
        const std::string* role = answers[0].error == AXError::success ? answers[0].value.get<std::string>() : nullptr;
        if (role && std::find(valueSettableRoles.begin(), valueSettableRoles.end(), *role) != valueSettableRoles.end()) {
            bool settable = false;
            // The answer is unused here, as are the action names above; the calls are made so that
            // their cost is part of the timing.
            ax.isAttributeSettable(element, "AXValue", settable);
        }
        if (answers[1].error != AXError::success) continue;
        const AXValue::Array* children = answers[1].value.get<AXValue::Array>();
        // Children are pushed last to first because the stack pops from its end. For children A,
        // B, C the pushes are C, B, A, so A and its descendants are read before B.
        for (auto child = children->rbegin(); child != children->rend(); ++child) {
            if (const AXElement* e = child->get<AXElement>()) pending.push_back(*e);
        }
    }
    return read;
}

/// Whether a process runs (a browser that crashed may stay a zombie of its launcher, or of this process).
bool processExists(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// The element count the script reports, and the median of its run times.
struct Reference {
    size_t elements = 0;
    double secondsPerRun = 0;
};

Reference referenceWalk(pid_t pid, const std::string& title, int runs) {
    const std::string command = "/usr/bin/python3 '" CORVANE_SOURCE_DIR "/bench/native_reference_walk.py' " +
                                std::to_string(pid) + " '" + title + "' " + std::to_string(runs) + " " +
                                std::to_string(walkLimit);
    FILE* output = popen(command.c_str(), "r");
    if (!output) die("cannot start the reference walk");
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, output)) text.append(buffer, n);
    const int status = pclose(output);
    const nlohmann::json figures = nlohmann::json::parse(text, nullptr, false);
    if (status != 0 || !figures.contains("seconds")) {
        std::printf("the reference walk failed: %s\n", text.c_str());
        return {};
    }
    return {figures["elements"].get<size_t>(), median(figures["seconds"].get<std::vector<double>>())};
}

void compare(Accessibility& ax, AtspiAccessibility& atspi, pid_t pid, const std::string& name,
             const std::string& title, int runs) {
    const AXElement window = windowOf(ax, pid, title);
    std::vector<double> seconds;
    size_t elements = 0;
    const auto before = atspi.readCounters();
    for (int run = 0; run < runs; ++run) {
        const auto started = std::chrono::steady_clock::now();
        elements = walk(ax, window);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    const auto after = atspi.readCounters();
    if (elements == 0) {
        std::printf("%-22s walk read no element (the application is %s)\n", name.c_str(),
                    processExists(pid) ? "running" : "gone");
        return;
    }
    const Reference reference = referenceWalk(pid, title, runs);
    const double ours = median(seconds) / static_cast<double>(elements) * 1e6;
    const double theirs = reference.elements ? reference.secondsPerRun / static_cast<double>(reference.elements) * 1e6 : 0;
    const double walked = static_cast<double>(elements) * runs;
    double total = 0;
    for (double run : seconds) total += run;
    const double waitedShare = std::chrono::duration<double>(after.waited - before.waited).count() / total;
    std::printf("%-22s walk %5zu elements %8.1f us/element (%6.1f ms) | reference %5zu elements %8.1f us/element "
                "(%7.1f ms) | %5.1fx faster\n",
                name.c_str(), elements, ours, median(seconds) * 1e3, reference.elements, theirs,
                reference.secondsPerRun * 1e3, theirs / ours);
    std::printf("%-22s %.2f messages/element, %.1f batched reads/walk, %.0f%% of the walk awaiting answers\n", "",
                static_cast<double>(after.messages - before.messages) / walked,
                static_cast<double>(after.passes - before.passes) / runs, waitedShare * 100);
    std::printf("%-22s per element: %s\n", "", messagesByMethod(before, after, walked).c_str());
}

/// CPU seconds a process has used (user and system), from /proc.
double processCpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The program name in parentheses may itself contain spaces or parentheses, so fields are
    // counted from the last closing one. Skipping it and the space after it makes the first word
    // read field 3; fields 14 and 15 are user and system time in clock ticks. At 100 ticks per
    // second, 150 and 50 ticks give 2 s. An unreadable file gives 0.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);
        if (i == 15) break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// CPU seconds of a process and every process below it: a browser answers from more than one.
double processTreeCpuSeconds(pid_t pid) {
    std::map<pid_t, pid_t> parents;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const pid_t process = std::atoi(entry->d_name);
            if (process <= 0) continue;
            std::ifstream file("/proc/" + std::to_string(process) + "/stat");
            std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            const size_t close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(text.substr(close + 2));
            std::string state;
            pid_t parent = 0;
            fields >> state >> parent;
            parents[process] = parent;
        }
        closedir(proc);
    }
    double total = 0;
    for (const auto& [process, parent] : parents) {
        for (pid_t ancestor = process; ancestor > 1; ) {
            if (ancestor == pid) {
                total += processCpuSeconds(process);
                break;
            }
            const auto found = parents.find(ancestor);
            if (found == parents.end()) break;
            ancestor = found->second;
        }
    }
    return total;
}

// Covers all threads of this process, so the provider figure printed at the end also includes the
// benchmark's own client side of the socket.
double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

/// getAppState of one application's window without a screenshot, over the socket: p50 and p99, messages per
/// element, and the CPU time per request of the provider (this process) and of the application (its process
/// and those below it). False when the request fails.
bool measureRequests(SocketListener&, Connection& connection, AtspiAccessibility& atspi, const std::string& name,
                     const std::string& app, pid_t pid, int samples) {
    const std::string plain = request(2, "getAppState", {{"app", app}, {"noScreenshot", true}});
    const nlohmann::json first = nlohmann::json::parse(connection.roundTrip(plain), nullptr, false);
    if (!first.contains("result")) {
        std::printf("getAppState, %s: failed: %s\n", name.c_str(), first.dump().c_str());
        return false;
    }
    const auto before = atspi.readCounters();
    const double applicationCpuBefore = processTreeCpuSeconds(pid);
    const double ownCpuBefore = ownCpuSeconds();
    const Figures figures = measure(connection, plain, samples, "\"treeText\"");
    const double ownCpu = (ownCpuSeconds() - ownCpuBefore) * 1000 / samples;
    const double applicationCpu = (processTreeCpuSeconds(pid) - applicationCpuBefore) * 1000 / samples;
    const auto after = atspi.readCounters();
    const double elements = first["result"]["snapshot"]["elementCount"].get<double>();
    std::printf("getAppState, %s, noScreenshot: %.0f elements, truncated %s, p50 %.1f ms, p99 %.1f ms (%d samples), "
                "%.2f messages/element, %.1f ms/request awaiting answers\n",
                name.c_str(), elements, first["result"]["snapshot"]["truncation"]["truncated"].dump().c_str(),
                figures.p50Ms, figures.p99Ms, samples,
                static_cast<double>(after.messages - before.messages) / samples / elements,
                std::chrono::duration<double, std::milli>(after.waited - before.waited).count() / samples);
    std::printf("    per element: %s\n", messagesByMethod(before, after, samples * elements).c_str());
    std::printf("    CPU per request: application %.1f ms, provider %.1f ms (%.1f and %.1f us per element; "
                "provider/application %.2f)\n",
                applicationCpu, ownCpu, applicationCpu * 1000 / elements, ownCpu * 1000 / elements,
                applicationCpu > 0 ? ownCpu / applicationCpu : 0.0);
    std::printf("    changes announced per request: roles %.1f, children %.1f\n",
                static_cast<double>(after.roleAnnouncements - before.roleAnnouncements) / samples,
                static_cast<double>(after.childrenAnnouncements - before.childrenAnnouncements) / samples);
    return true;
}

/// Recording one application's window (recordWindow without pixels: two observations around a read of the whole
/// tree) against getAppState of the same window without a screenshot, over the socket, alternately, p50 of each;
/// and the recorded scene's size per element.
void measureRecording(Connection& connection, AtspiAccessibility& atspi, const std::string& name,
                      const std::string& app, int samples) {
    const std::string observe = request(3, "getAppState", {{"app", app}, {"noScreenshot", true}});
    const std::string record = request(4, "recordWindow", {{"app", app}, {"noScreenshot", true}});
    const nlohmann::json recorded = nlohmann::json::parse(connection.roundTrip(record), nullptr, false);
    if (!recorded.contains("result")) {
        std::printf("recordWindow, %s: failed: %s\n", name.c_str(), recorded.dump().c_str());
        return;
    }
    std::vector<double> observing, recording;
    AtspiAccessibility::ReadCounters recordingBefore, recordingAfter;
    for (int i = 0; i < samples; ++i) {
        observing.push_back(measure(connection, observe, 1, "\"treeText\"").p50Ms);
        if (i == 0) recordingBefore = atspi.readCounters();
        recording.push_back(measure(connection, record, 1, "\"scene\"").p50Ms);
        if (i == 0) recordingAfter = atspi.readCounters();
    }
    const double elements = recorded["result"]["elementCount"].get<double>();
    std::printf("    one recording, batched reads' messages per recorded element: %s\n",
                messagesByMethod(recordingBefore, recordingAfter, elements).c_str());
    const double bytes = static_cast<double>(recorded["result"]["scene"].dump().size());
    std::printf("recordWindow, %s: %.0f elements recorded, p50 %.1f ms (%.1f us per element) against getAppState "
                "p50 %.1f ms: %.2fx (%d samples each, alternately); scene %.0f bytes, %.0f bytes per element\n",
                name.c_str(), elements, median(recording), median(recording) * 1000 / elements, median(observing),
                median(recording) / median(observing), samples, bytes, bytes / elements);
}

/// The window capture of one window: the first (which redirects it where no compositing manager does) and the
/// median of later ones, once the application has had the time to draw what other windows covered.
void measureCapture(Platform& platform, uint32_t windowId, int samples) {
    auto timed = [&] {
        const auto started = std::chrono::steady_clock::now();
        const std::optional<Bitmap> image = platform.capture.windowListImage(windowId, 8, 9);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        return std::pair{ms, image};
    };
    const auto [firstMs, firstImage] = timed();
    usleep(600000);
    std::vector<double> later;
    std::optional<Bitmap> image;
    for (int i = 0; i < samples; ++i) {
        auto [ms, taken] = timed();
        later.push_back(ms);
        image = std::move(taken);
    }
    std::printf("capture of the 1,250-widget window: first %.1f ms (%s), later p50 %.1f ms (%s, %dx%d)\n", firstMs,
                !firstImage ? "no image" : firstImage->coveredByOtherWindows ? "covered" : "own pixels",
                median(later), !image ? "no image" : image->coveredByOtherWindows ? "covered" : "own pixels",
                image ? image->width : 0, image ? image->height : 0);
}

int main(int argc, char** argv) {
    int runs = 5;
    bool browsers = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--no-browsers") == 0) browsers = false;
    }
    const int samples = samplesOption(argc, argv, 20);
    const char* factoryPid = std::getenv("WIDGET_FACTORY_PID");
    if (!factoryPid) die("run inside scripts/headless-desktop (WIDGET_FACTORY_PID is not set)");

    WidgetTree tree(1250);
    std::unique_ptr<NativeDesktop> desktop;
    try {
        desktop = NativeDesktop::connect();
    } catch (const std::exception& error) {
        die(error.what());
    }
    Platform platform = desktop->platform();
    Accessibility& ax = platform.accessibility;
    auto* atspi = dynamic_cast<AtspiAccessibility*>(&ax);
    if (!atspi) die("the native desktop has no AT-SPI accessibility");
    ax.setMessagingTimeout(ax.createSystemWide(), 6);

    std::printf("%d runs each, medians; the reference walk runs after ours, on the same windows\n", runs);
    compare(ax, *atspi, std::atoi(factoryPid), "widget factory", "", runs);
    compare(ax, *atspi, tree.pid(), "1,250-widget window", "Widget Tree", runs);

    std::vector<std::unique_ptr<Browser>> started;
    std::vector<std::pair<Browser*, pid_t>> pages;
    if (browsers) {
        // Chromium builds its tree only once the accessibility bus says assistive technology is on.
        std::system("dbus-send --session --dest=org.a11y.Bus --type=method_call /org/a11y/bus "
                    "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true");
        started.push_back(std::make_unique<Browser>(
            "Firefox", std::vector<std::string>{"firefox-esr", "--no-remote", "-profile", "{profile}"},
            std::vector<std::string>{"GNOME_ACCESSIBILITY=1", "MOZ_ENABLE_ACCESSIBILITY=1"}));
        std::vector<std::string> chromium{"chromium", "--force-renderer-accessibility", "--disable-gpu",
                                          "--no-first-run", "--disable-background-networking",
                                          "--disable-component-update", "--disable-sync", "--user-data-dir={profile}"};
        if (geteuid() == 0) chromium.push_back("--no-sandbox");
        started.push_back(std::make_unique<Browser>("Chromium", chromium, std::vector<std::string>{}));
        for (auto& browser : started) {
            const pid_t owner = windowOwnerIn(platform.workspace, browser->group(), std::chrono::seconds(60));
            if (owner == 0) {
                std::printf("%s: no window within 60 s\n", browser->name().c_str());
                continue;
            }
            pages.emplace_back(browser.get(), owner);
        }
        for (const auto& [browser, owner] : pages) {
            windowOf(ax, owner, "Native test form", 300);
            if (!processExists(owner)) {
                std::printf("%s: gone after the first observation\n", browser->name().c_str());
                continue;
            }
            compare(ax, *atspi, owner, browser->name() + " test page", "Native test form", runs);
            if (!processExists(owner)) std::printf("%s: gone after the walk\n", browser->name().c_str());
        }
    }

    char directory[] = "/tmp/native-walk-XXXXXX";
    if (!mkdtemp(directory)) die("mkdtemp failed");
    const std::string path = std::string(directory) + "/agent.sock";
    {
        SocketListener listener(path, std::string(token), platform, [] {}, [] {}, [] {});
        listener.start();
        Connection connection(path);
        measureRequests(listener, connection, *atspi, "1,250-widget window", "corvane-widget-tree", tree.pid(),
                        samples);
        measureRecording(connection, *atspi, "1,250-widget window", "corvane-widget-tree", samples);
        if (factoryPid) {
            measureRecording(connection, *atspi, "widget factory", "pid:" + std::string(factoryPid), samples);
        }
        for (const auto& [browser, owner] : pages) {
            if (!processExists(owner)) continue;
            measureRequests(listener, connection, *atspi, browser->name() + " test page",
                            "pid:" + std::to_string(owner), owner, samples);
        }
    }
    const std::vector<WindowInfo> windows = platform.windowServer.copyWindowInfo(0, 0).value_or(std::vector<WindowInfo>{});
    for (const WindowInfo& window : windows) {
        if (window.value("kCGWindowOwnerPID", 0) == tree.pid()) {
            measureCapture(platform, window.value("kCGWindowNumber", 0u), 10);
            break;
        }
    }
    std::remove(path.c_str());
    rmdir(directory);
    return 0;
}
