// Many agents on one provider, each in its own session: every agent observes the Preferences window of the
// embedded default desktop (without a screenshot) and clicks its check box by the index it just read, over and
// over, all at once. For 8, 16, 32 and 64 agents prints index actions per second (completed clicks), the
// refusals (by kind: an evicted or expired snapshot, an index that went stale or changed) and other failures, and
// the p50 and p99 latency of a click. The check box never changes what it is, so any refusal is the cache's
// doing. The desktop runs on its virtual clock, as in the other socket benchmarks.
// Options: --seconds N per agent count (default 30).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/transport/SocketListener.hpp"
#include "SocketBench.hpp"

using namespace corvane;
using namespace corvane::bench;

namespace {

struct Outcome {
    std::atomic<long> actions{0};
    std::atomic<long> evicted{0};  // "element indexes require a fresh get-app-state snapshot ..."
    std::atomic<long> stale{0};    // "... is stale" or "... changed since the last snapshot"
    std::atomic<long> failed{0};
    std::mutex latencyLock;
    std::vector<double> clickMs;
};

void runAgent(const std::string& path, int agent, bench::Clock::time_point deadline, std::atomic<int>& ready,
              int agents, Outcome& outcome) {
    Connection connection(path);
    const nlohmann::json params = {
        {"app", "Preferences"}, {"session", "agent-" + std::to_string(agent)}, {"noScreenshot", true}};
    std::vector<double> latencies;
    ++ready;
    while (ready < agents) std::this_thread::yield();
    for (int id = 1; bench::Clock::now() < deadline; id += 2) {
        const nlohmann::json observed = nlohmann::json::parse(connection.roundTrip(request(id, "getAppState", params)));
        if (!observed.contains("result")) {
            ++outcome.failed;
            continue;
        }
        nlohmann::json click = params;
        click["elementIndex"] = lineIndex(observed["result"]["snapshot"]["treeText"], "Show hidden files");
        const auto before = bench::Clock::now();
        const nlohmann::json clicked = nlohmann::json::parse(connection.roundTrip(request(id + 1, "click", click)));
        latencies.push_back(std::chrono::duration<double, std::milli>(bench::Clock::now() - before).count());
        if (clicked.contains("result")) {
            ++outcome.actions;
            continue;
        }
        const std::string message = clicked["error"].value("message", "");
        if (message.find("require a fresh") != std::string::npos) ++outcome.evicted;
        else if (message.find("is stale") != std::string::npos || message.find("changed since") != std::string::npos)
            ++outcome.stale;
        else ++outcome.failed;
    }
    std::lock_guard lock(outcome.latencyLock);
    outcome.clickMs.insert(outcome.clickMs.end(), latencies.begin(), latencies.end());
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(0.1, std::atof(argv[i + 1]));
    }
    char directory[] = "/tmp/cuse-bench-agents-XXXXXX";
    if (!mkdtemp(directory)) return 2;
    std::printf("%6s %12s %9s %9s %7s %11s %11s\n", "agents", "actions/s", "evicted", "stale", "failed", "click p50",
                "click p99");
    for (int agents : {8, 16, 32, 64}) {
        const std::string path = std::string(directory) + "/agents" + std::to_string(agents) + ".sock";
        auto desktop = SimulatedDesktop::fromSceneText(embeddedDefaultScene(), "default");
        SocketListener listener(path, std::string(token), desktop->platform(), [] {}, [] {}, [] {});
        listener.start();
        Outcome outcome;
        std::atomic<int> ready{0};
        const auto started = bench::Clock::now();
        const auto deadline =
            started + std::chrono::duration_cast<bench::Clock::duration>(std::chrono::duration<double>(seconds));
        std::vector<std::thread> threads;
        for (int agent = 0; agent < agents; ++agent) {
            threads.emplace_back(runAgent, path, agent, deadline, std::ref(ready), agents, std::ref(outcome));
        }
        for (std::thread& thread : threads) thread.join();
        const double elapsed = std::chrono::duration<double>(bench::Clock::now() - started).count();
        std::sort(outcome.clickMs.begin(), outcome.clickMs.end());
        auto percentile = [&](double p) {
            return outcome.clickMs.empty()
                       ? 0.0
                       : outcome.clickMs[static_cast<size_t>(p * static_cast<double>(outcome.clickMs.size() - 1))];
        };
        std::printf("%6d %12.1f %9ld %9ld %7ld %8.2f ms %8.2f ms\n", agents,
                    static_cast<double>(outcome.actions) / elapsed, outcome.evicted.load(), outcome.stale.load(),
                    outcome.failed.load(), percentile(0.5), percentile(0.99));
        std::remove(path.c_str());
    }
    rmdir(directory);
    return 0;
}
