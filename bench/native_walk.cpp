// The native desktop's walk, end to end on a headless desktop: the walk of the widget factory's main window and of
// a 1,250-widget window of our own, per element, against the reference walk with the system's Python AT-SPI
// bindings reading the same attributes; a getAppState of the large window without a screenshot over the socket;
// the messages sent to the application per element, and the CPU time the application and the provider spend on
// one request (the application answers one call after another). Run it inside the headless desktop:
//
//   scripts/headless-desktop build/bench/native_walk [--runs N] [--samples N]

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
#include <fstream>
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

// Asks again up to 100 times with 100 ms pauses, so a window that appears late is still found for
// about ten seconds plus the time of the calls. The title matches as a substring and the first
// match wins; an empty title therefore takes the first window whose title can be read.
AXElement windowOf(Accessibility& ax, pid_t pid, const std::string& title) {
    for (int attempt = 0; attempt < 100; ++attempt) {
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

// The element count the script reports, and the median of its run times.
struct Reference {
    size_t elements = 0;
    double secondsPerRun = 0;
};

Reference referenceWalk(pid_t pid, const std::string& title, int runs) {
    // The title stands between single quotes in a shell command, so it must not contain one
    // itself. The walk limit is passed along so that both walks stop at the same number of
    // elements.
    const std::string command = "/usr/bin/python3 '" CORVANE_SOURCE_DIR "/bench/native_reference_walk.py' " +
                                std::to_string(pid) + " '" + title + "' " + std::to_string(runs) + " " +
                                std::to_string(walkLimit);
    FILE* output = popen(command.c_str(), "r");
    if (!output) die("cannot start the reference walk");
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, output)) text.append(buffer, n);
    if (pclose(output) != 0) die("the reference walk failed: " + text);
    // Parsing without exceptions turns malformed output into a discarded value, which contains no
    // "seconds"; the next check then reports the raw text.
    const nlohmann::json figures = nlohmann::json::parse(text, nullptr, false);
    if (!figures.contains("seconds")) die("the reference walk printed: " + text);
    return {figures["elements"].get<size_t>(), median(figures["seconds"].get<std::vector<double>>())};
}

void compare(Accessibility& ax, AtspiAccessibility& atspi, pid_t pid, const std::string& name,
             const std::string& title, int runs) {
    // The window is found before the first counter reading, so the messages spent searching for it
    // stay out of the figures.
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
    const Reference reference = referenceWalk(pid, title, runs);
    // Microseconds per element from the median run: 60 ms over 1,200 elements is 50 us. The count
    // comes from the last run, and the message figures multiply it by the runs, so the window
    // should stay unchanged meanwhile.
    const double ours = median(seconds) / static_cast<double>(elements) * 1e6;
    const double theirs = reference.secondsPerRun / static_cast<double>(reference.elements) * 1e6;
    const double walked = static_cast<double>(elements) * runs;
    double total = 0;
    for (double run : seconds) total += run;
    // The waiting time covers all runs together, so it is divided by their sum and not by the
    // median.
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

int main(int argc, char** argv) {
    int runs = 5;
    // Options are read as name and value pairs. Names other than --runs are passed over here, a
    // last name without a value is ignored, and a value that is not a number becomes one run.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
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
    // The message counters belong to the concrete class, so the interface reference is cast back
    // to it; both names refer to the same object.
    auto* atspi = dynamic_cast<AtspiAccessibility*>(&ax);
    if (!atspi) die("the native desktop has no AT-SPI accessibility");
    ax.setMessagingTimeout(ax.createSystemWide(), 6);

    std::printf("%d runs each, medians; the reference walk runs after ours, on the same windows\n", runs);
    // The empty title accepts whichever titled window the factory lists first.
    compare(ax, *atspi, std::atoi(factoryPid), "widget factory", "", runs);
    compare(ax, *atspi, tree.pid(), "1,250-widget window", "Widget Tree", runs);

    char directory[] = "/tmp/native-walk-XXXXXX";
    if (!mkdtemp(directory)) die("mkdtemp failed");
    const std::string path = std::string(directory) + "/agent.sock";
    {
        // The inner scope closes the connection and then the listener before the socket's
        // directory is removed below.
        SocketListener listener(path, std::string(token), platform, [] {}, [] {}, [] {});
        listener.start();
        Connection connection(path);
        const std::string plain =
            request(2, "getAppState", {{"app", "corvane-widget-tree"}, {"noScreenshot", true}});
        // This request is outside the measurement. It shows that the application is found, and
        // supplies the element count by which the later figures are divided.
        const nlohmann::json first = nlohmann::json::parse(connection.roundTrip(plain));
        if (!first.contains("result")) die("getAppState failed: " + first.dump());
        const auto before = atspi->readCounters();
        const double applicationCpuBefore = processCpuSeconds(tree.pid());
        const double ownCpuBefore = ownCpuSeconds();
        const Figures figures = measure(connection, plain, samples, "\"treeText\"");
        // CPU seconds become milliseconds per request: 0.5 s over 20 samples is 25 ms. The process
        // times have the resolution of a clock tick, so averaging over more samples makes the
        // application's figure finer.
        const double ownCpu = (ownCpuSeconds() - ownCpuBefore) * 1000 / samples;
        const double applicationCpu = (processCpuSeconds(tree.pid()) - applicationCpuBefore) * 1000 / samples;
        const auto after = atspi->readCounters();
        const double elements = first["result"]["snapshot"]["elementCount"].get<double>();
        std::printf("getAppState, 1,250-widget window, noScreenshot: %.0f elements, truncated %s, p50 %.1f ms, "
                    "p99 %.1f ms (%d samples), %.2f messages/element, %.1f ms/request awaiting answers\n",
                    elements, first["result"]["snapshot"]["truncation"]["truncated"].dump().c_str(), figures.p50Ms,
                    figures.p99Ms, samples, static_cast<double>(after.messages - before.messages) / samples / elements,
                    std::chrono::duration<double, std::milli>(after.waited - before.waited).count() / samples);
        std::printf("    per element: %s\n", messagesByMethod(before, after, samples * elements).c_str());
        std::printf("    CPU per request: application %.1f ms, provider %.1f ms\n", applicationCpu, ownCpu);
        std::printf("    changes announced per request: roles %.1f, children %.1f\n",
                    static_cast<double>(after.roleAnnouncements - before.roleAnnouncements) / samples,
                    static_cast<double>(after.childrenAnnouncements - before.childrenAnnouncements) / samples);
    }
    // rmdir removes only an empty directory, so the socket file has to go first.
    std::remove(path.c_str());
    rmdir(directory);
    return 0;
}
