// The native desktop's actions end to end on a headless desktop, over the socket: a click on the widget
// factory's check button, a setValue of its slider, a typeText of 100 characters into its entry and a
// performSecondaryAction on the check button, each against a getAppState of the same window in the same run,
// interleaved in rounds so that load from elsewhere falls on every kind alike. Each action answers with its own
// observation of the window, so two getAppStates are its floor. For each kind: p50 and p99, the ratio of the
// p50 to getAppState's, the time the backend spent in the action's own calls (actions and writes, with the reads
// of their target), and the messages and batched reads it sent per request. Every action is undone outside the
// timed requests (the check button clicked back, the slider and the entry given back their values). Run it
// inside the headless desktop:
//
//   scripts/headless-desktop build/bench/native_actions [--samples N]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/platform/native/AtspiAccessibility.hpp"
#include "ComputerUseMacOS/platform/native/NativeDesktop.hpp"
#include "ComputerUseMacOS/transport/SocketListener.hpp"
#include "SocketBench.hpp"

using namespace corvane;
using namespace corvane::bench;

namespace {

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "native_actions: %s\n", message.c_str());
    std::exit(2);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

/// One kind of request: the request of each sample (given the sample's number), and what puts the window back
/// afterwards (not timed; empty when nothing needs undoing).
struct Kind {
    const char* name;
    std::function<std::string(int)> timed;
    std::function<std::string(int)> undo;
};

/// What the samples of one kind took.
struct Measured {
    std::vector<double> milliseconds;
    std::vector<double> ownMilliseconds;
    uint64_t messages = 0;
    uint64_t passes = 0;
    uint64_t writes = 0;
};

const char* const app = "gtk3-widget-factory";

/// The index of the first tree line that holds `text`; ends the run when none does.
int64_t indexOf(Connection& connection, const std::string& text) {
    const std::string answer =
        connection.roundTrip(request(1, "getAppState", {{"app", app}, {"noScreenshot", true}}));
    const nlohmann::json response = nlohmann::json::parse(answer, nullptr, false);
    if (!response.contains("result")) die("getAppState failed: " + answer.substr(0, 400));
    return lineIndex(response["result"]["snapshot"].value("treeText", ""), text);
}

}  // namespace

int main(int argc, char** argv) {
    const int samples = samplesOption(argc, argv, 20);
    if (!std::getenv("WIDGET_FACTORY_PID")) die("run inside scripts/headless-desktop (WIDGET_FACTORY_PID is not set)");
    std::unique_ptr<NativeDesktop> desktop;
    try {
        desktop = NativeDesktop::connect();
    } catch (const std::exception& error) {
        die(error.what());
    }
    Platform platform = desktop->platform();
    auto* atspi = dynamic_cast<AtspiAccessibility*>(&platform.accessibility);
    if (!atspi) die("the native desktop has no AT-SPI accessibility");

    char directory[] = "/tmp/native-actions-XXXXXX";
    if (!mkdtemp(directory)) die("mkdtemp failed");
    const std::string path = std::string(directory) + "/agent.sock";
    {
        SocketListener listener(path, std::string(token), platform, [] {}, [] {}, [] {});
        listener.start();
        Connection connection(path);
        // The factory registers with the accessibility bus in its own time after the desktop starts.
        for (int attempt = 0;; ++attempt) {
            const std::string answer =
                connection.roundTrip(request(1, "getAppState", {{"app", app}, {"noScreenshot", true}}));
            if (answer.find("checkbutton") != std::string::npos) break;
            if (attempt == 300) die("the widget factory's window did not come up: " + answer.substr(0, 400));
            usleep(200000);
        }
        const int64_t check = indexOf(connection, "check box (settable) checkbutton, Value: 1");
        const int64_t slider = indexOf(connection, "slider (settable), Value: 50");
        const int64_t entry = indexOf(connection, "text field (settable), Value: entry");
        const std::string hundred =
            "The quick brown fox jumps over the lazy dog; ÉÀ ß 中文 and more words until one hundred characters.";
        auto params = [&](nlohmann::json more) {
            more["app"] = app;
            more["noScreenshot"] = true;
            return more;
        };
        std::vector<Kind> kinds;
        kinds.push_back({"getAppState", [&](int) { return request(2, "getAppState", params({})); }, {}});
        kinds.push_back({"click (check button)",
                         [&](int) { return request(3, "click", params({{"elementIndex", check}})); },
                         [&](int) { return request(4, "click", params({{"elementIndex", check}})); }});
        kinds.push_back({"setValue (slider)",
                         [&](int) { return request(5, "setValue", params({{"elementIndex", slider}, {"value", "30"}})); },
                         [&](int) { return request(6, "setValue", params({{"elementIndex", slider}, {"value", "50"}})); }});
        kinds.push_back(
            {"typeText 100 characters (entry)",
             [&](int) { return request(7, "typeText", params({{"elementIndex", entry}, {"text", hundred}})); },
             [&](int) { return request(8, "setValue", params({{"elementIndex", entry}, {"value", "entry"}})); }});
        kinds.push_back(
            {"performSecondaryAction (check button)",
             [&](int) { return request(9, "performSecondaryAction", params({{"elementIndex", check}, {"action", "press"}})); },
             [&](int) { return request(10, "click", params({{"elementIndex", check}})); }});

        std::vector<Measured> measured(kinds.size());
        for (int sample = 0; sample < samples; ++sample) {
            for (size_t k = 0; k < kinds.size(); ++k) {
                const Kind& kind = kinds[k];
                Measured& figures = measured[k];
                const AtspiAccessibility::ReadCounters before = atspi->readCounters();
                const auto started = bench::Clock::now();
                const std::string answer = connection.roundTrip(kind.timed(sample));
                figures.milliseconds.push_back(std::chrono::duration<double, std::milli>(bench::Clock::now() - started).count());
                const AtspiAccessibility::ReadCounters after = atspi->readCounters();
                if (answer.find("\"treeText\"") == std::string::npos || answer.find("\"error\"") != std::string::npos) {
                    die(std::string(kind.name) + " failed: " + answer.substr(0, 600));
                }
                figures.ownMilliseconds.push_back(
                    std::chrono::duration<double, std::milli>(after.writing - before.writing).count());
                figures.messages += after.messages - before.messages;
                figures.passes += after.passes - before.passes;
                figures.writes += after.writes - before.writes;
                if (kind.undo) {
                    const std::string undone = connection.roundTrip(kind.undo(sample));
                    if (undone.find("\"error\"") != std::string::npos) {
                        die(std::string(kind.name) + " could not be undone: " + undone.substr(0, 600));
                    }
                }
            }
        }
        const double baseline = percentile(measured.front().milliseconds, 0.5);
        std::printf("%d samples of each, interleaved; actions without a screenshot, as the getAppState\n", samples);
        for (size_t k = 0; k < kinds.size(); ++k) {
            const Measured& figures = measured[k];
            const double p50 = percentile(figures.milliseconds, 0.5);
            std::printf("%-38s p50 %7.1f ms  p99 %7.1f ms  %4.2f x getAppState | own calls p50 %6.2f ms p99 %6.2f ms "
                        "(%.1f per request) | %.0f messages, %.1f batched reads per request\n",
                        kinds[k].name, p50, percentile(figures.milliseconds, 0.99), p50 / baseline,
                        percentile(figures.ownMilliseconds, 0.5), percentile(figures.ownMilliseconds, 0.99),
                        static_cast<double>(figures.writes) / samples, static_cast<double>(figures.messages) / samples,
                        static_cast<double>(figures.passes) / samples);
        }
    }
    std::remove(path.c_str());
    rmdir(directory);
    return 0;
}
