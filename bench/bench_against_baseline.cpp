// The requests whose cost should sit at its floor, measured end to end over the agent socket on this build's
// provider and, with --baseline PATH, on another build's provider executable in turns in the same run (the
// machines are noisy: only ratios within one run mean anything). Each section starts one provider per build on
// its own scene:
//   typing    typeText by key events of 1 and 10 kB (the request maximum) into an emptied web field (select all first, untimed)
//   soak      resident memory over --soak N (default 20000) mixed actions: a click at a point, select all and
//             typeText of four characters by keys, setValue of a text field
//   drag      a drag across the 1200-element window against getAppState of it
//   capture   getAppState with a screenshot of the default scene's browser window
//   handshake the handshake against a raw echo of the same line over a Unix socket
//   sliders   getAppState of the window of sliders with two actions each against the window of buttons
// Options: --baseline PATH, --current PATH (this build's provider elsewhere), --only SECTION, --rounds N
// (default 3), --samples N (per round, default 40).

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ProviderProcess.hpp"
#include "SocketBench.hpp"

using namespace corvane::bench;

namespace {

struct Build {
    std::string name;
    std::string executable;
};

struct Options {
    std::vector<Build> builds{{"this", CORVANE_EXECUTABLE}};
    std::string only;
    int rounds = 3;
    int samples = 40;
    int soak = 20000;
    std::string directory;

    bool runs(const char* section) const { return only.empty() || only == section; }
};

/// One kind of request: the timed line, a line sent untimed before each sample (none when empty), and the
/// text every answer must hold.
struct Kind {
    std::string name;
    std::string line;
    std::string setup;
    const char* mustContain;
    int samples;
};

double p50Of(Connection& connection, const Kind& kind) {
    std::vector<double> latencies;
    for (int i = 0; i < kind.samples; ++i) {
        if (!kind.setup.empty()) connection.roundTrip(kind.setup);
        const auto before = Clock::now();
        const std::string answer = connection.roundTrip(kind.line);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        if (answer.find(kind.mustContain) == std::string::npos) {
            std::fprintf(stderr, "%s: unexpected answer: %.300s\n", kind.name.c_str(), answer.c_str());
            std::exit(1);
        }
    }
    std::sort(latencies.begin(), latencies.end());
    return latencies[latencies.size() / 2];
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// Measures every kind on every build's provider of the scene, build after build within each round, and
/// prints each median p50 with its ratio to the first kind and, for the baseline, the baseline's time over
/// this build's.
void compare(const Options& options, const char* section, const std::string& scene, const std::vector<Kind>& kinds,
             const std::function<void(Connection&)>& prepare = {}) {
    std::vector<std::unique_ptr<ProviderProcess>> providers;
    for (const Build& build : options.builds) {
        providers.push_back(std::make_unique<ProviderProcess>(build.executable, options.directory,
                                                              std::string(section) + "-" + build.name, scene));
        if (prepare) prepare(providers.back()->connection());
    }
    std::vector<std::vector<std::vector<double>>> figures(
        providers.size(), std::vector<std::vector<double>>(kinds.size()));
    for (int round = 0; round < options.rounds; ++round)
        for (size_t k = 0; k < kinds.size(); ++k)
            for (size_t b = 0; b < providers.size(); ++b)
                figures[b][k].push_back(p50Of(providers[b]->connection(), kinds[k]));
    std::printf("== %s (medians of %d rounds of p50)\n", section, options.rounds);
    for (size_t k = 0; k < kinds.size(); ++k) {
        std::printf("%-34s", kinds[k].name.c_str());
        const double mine = median(figures[0][k]);
        for (size_t b = 0; b < providers.size(); ++b) {
            const double p50 = median(figures[b][k]);
            std::printf("  %s %9.3f ms (%6.2f x first)", options.builds[b].name.c_str(), p50,
                        p50 / median(figures[b][0]));
        }
        if (providers.size() > 1) std::printf("  baseline/this %6.2f", median(figures[1][k]) / mine);
        std::printf("\n");
    }
}

std::string line(int id, const std::string& method, nlohmann::json params) { return request(id, method, params); }

nlohmann::json withWindow(const std::string& app, nlohmann::json extra = nlohmann::json::object()) {
    extra["app"] = app;
    if (!extra.contains("noScreenshot")) extra["noScreenshot"] = true;
    return extra;
}

void typing(const Options& options) {
    nlohmann::json scene = nlohmann::json::parse(largeWindowScene("AXTextField"));
    nlohmann::json& field = scene["applications"][0]["windows"][0]["children"][0]["children"][0];
    field["focused"] = true;
    field["value"] = "";
    field["chromeNodeId"] = 1;
    const std::string selectAll = line(1, "hotkey", withWindow("Large", {{"key", "cmd+a"}}));
    std::vector<Kind> kinds;
    // 10 kB is the longest text a request may type as key events; longer ones are refused before any key.
    for (const auto& [size, samples] : {std::pair{1000, 10}, {10000, 4}}) {
        std::string text;
        while (static_cast<int>(text.size()) < size) text += "abcdefghij";
        kinds.push_back({"typeText by keys, " + std::to_string(size / 1000) + " kB",
                         line(2, "typeText", withWindow("Large", {{"text", text}})), selectAll, "\"synthetic\"",
                         samples});
    }
    compare(options, "typing", scene.dump(), kinds);
}

void soak(const Options& options) {
    const nlohmann::json scene = {
        {"screens", {{{"frame", {0, 0, 1440, 900}}, {"backingScaleFactor", 2}}}},
        {"applications",
         {{{"pid", 800},
           {"name", "Soak"},
           {"bundleId", "org.example.soak"},
           {"active", true},
           {"windows",
            {{{"id", "main"}, {"title", "Soak"}, {"windowNumber", 8000}, {"frame", {0, 0, 800, 600}},
              {"children",
               {{{"role", "AXCheckBox"}, {"title", "Agree"}, {"value", 0}, {"frame", {20, 40, 120, 24}}},
                {{"role", "AXTextField"}, {"title", "Web"}, {"value", ""}, {"focused", true},
                 {"chromeNodeId", 1}, {"frame", {20, 80, 300, 24}}},
                {{"role", "AXTextField"}, {"title", "Note"}, {"value", ""}, {"frame", {20, 120, 300, 24}}}}}}}}}}},
    };
    std::vector<std::unique_ptr<ProviderProcess>> providers;
    for (const Build& build : options.builds)
        providers.push_back(std::make_unique<ProviderProcess>(build.executable, options.directory,
                                                              "soak-" + build.name, scene.dump()));
    const nlohmann::json first = nlohmann::json::parse(
        providers[0]->connection().roundTrip(line(1, "getAppState", withWindow("Soak"))));
    const int note = lineIndex(first["result"]["snapshot"]["treeText"].get<std::string>(), "Note");
    const std::vector<std::string> actions = {
        line(2, "click", withWindow("Soak", {{"x", 40}, {"y", 52}})),
        line(3, "hotkey", withWindow("Soak", {{"key", "cmd+a"}})),
        line(4, "typeText", withWindow("Soak", {{"text", "abcd"}})),
        line(5, "setValue", withWindow("Soak", {{"elementIndex", note}, {"value", "one"}})),
        line(6, "setValue", withWindow("Soak", {{"elementIndex", note}, {"value", "two"}})),
    };
    constexpr int every = 2000;
    std::printf("== soak: resident MB after every %d of %d mixed actions\n%-8s", every, options.soak, "actions");
    for (const Build& build : options.builds) std::printf("  %10s", build.name.c_str());
    std::printf("\n%-8d", 0);
    for (auto& provider : providers) std::printf("  %10.1f", provider->residentKilobytes() / 1024.0);
    std::printf("\n");
    for (int done = 0; done < options.soak; done += every) {
        for (auto& provider : providers) {
            for (int i = done; i < done + every; ++i) {
                const std::string answer = provider->connection().roundTrip(actions[static_cast<size_t>(i) % actions.size()]);
                if (answer.find("\"action\"") == std::string::npos) {
                    std::fprintf(stderr, "soak: unexpected answer: %.300s\n", answer.c_str());
                    std::exit(1);
                }
            }
        }
        std::printf("%-8d", done + every);
        for (auto& provider : providers) std::printf("  %10.1f", provider->residentKilobytes() / 1024.0);
        std::printf("\n");
        std::fflush(stdout);
    }
}

void drag(const Options& options) {
    compare(options, "drag", largeWindowScene("AXButton"),
            {{"getAppState, 1200 elements", line(1, "getAppState", withWindow("Large")), "", "\"treeText\"",
              options.samples},
             {"drag across the window", line(2, "drag", withWindow("Large", {{"fromX", 588}, {"fromY", 652},
                                                                            {"toX", 828}, {"toY", 652}})),
              "", "\"synthetic\"", options.samples}});
}

void capture(const Options& options) {
    compare(options, "capture", "",
            {{"getAppState, browser, no screenshot", line(1, "getAppState", withWindow("Chrome")), "", "\"treeText\"",
              options.samples},
             {"getAppState, browser, screenshot",
              line(2, "getAppState", withWindow("Chrome", {{"noScreenshot", false}})), "", "\"captured\"",
              std::max(1, options.samples / 4)}});
}

/// Answers every byte it reads with the same byte, on one connection at a time, until the process ends.
std::string startEcho(const std::string& directory) {
    const std::string path = directory + "/echo.sock";
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(listening, 4) != 0) {
        std::fprintf(stderr, "cannot listen on %s\n", path.c_str());
        std::exit(2);
    }
    std::thread([listening] {
        for (int peer; (peer = accept(listening, nullptr, nullptr)) >= 0; close(peer)) {
            char chunk[65536];
            for (ssize_t n; (n = recv(peer, chunk, sizeof chunk, 0)) > 0;)
                if (send(peer, chunk, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
        }
    }).detach();
    return path;
}

void handshake(const Options& options) {
    const std::string handshakeLine = line(1, "handshake", nlohmann::json::object());
    Connection echo(startEcho(options.directory));
    std::vector<std::unique_ptr<ProviderProcess>> providers;
    for (const Build& build : options.builds)
        providers.push_back(std::make_unique<ProviderProcess>(build.executable, options.directory,
                                                              "handshake-" + build.name, largeWindowScene("AXButton")));
    const Kind echoKind{"raw echo of the line", handshakeLine, "", "handshake", options.samples * 25};
    const Kind handshakeKind{"handshake", handshakeLine, "", "\"supports\"", options.samples * 25};
    std::vector<double> echoes;
    std::vector<std::vector<double>> handshakes(providers.size());
    for (int round = 0; round < options.rounds; ++round) {
        for (size_t b = 0; b < providers.size(); ++b) {
            echoes.push_back(p50Of(echo, echoKind));
            handshakes[b].push_back(p50Of(providers[b]->connection(), handshakeKind));
        }
    }
    const double echoP50 = median(echoes);
    std::printf("== handshake (medians of %d rounds of p50)\n%-34s  %9.4f ms\n", options.rounds, "raw echo", echoP50);
    for (size_t b = 0; b < providers.size(); ++b)
        std::printf("%-34s  %9.4f ms  %5.2f x echo\n", ("handshake, " + options.builds[b].name).c_str(),
                    median(handshakes[b]), median(handshakes[b]) / echoP50);
}

void sliders(const Options& options) {
    nlohmann::json sliderScene = nlohmann::json::parse(largeWindowScene("AXSlider"));
    for (auto& section : sliderScene["applications"][0]["windows"][0]["children"]) {
        for (auto& slider : section["children"]) {
            slider["value"] = 10;
            slider["actions"] = {"AXIncrement", "AXDecrement"};
        }
    }
    nlohmann::json scene = nlohmann::json::parse(largeWindowScene("AXButton"));
    // Both windows in one scene, so that one provider serves both and the ratio compares like with like.
    nlohmann::json sliderApp = sliderScene["applications"][0];
    sliderApp["pid"] = 701;
    sliderApp["name"] = "Sliders";
    sliderApp["bundleId"] = "org.example.sliders";
    sliderApp["active"] = false;
    sliderApp["windows"][0]["windowNumber"] = 7001;
    sliderApp["windows"][0]["id"] = "sliders";
    scene["applications"].push_back(sliderApp);
    compare(options, "sliders", scene.dump(),
            {{"getAppState, 1200 buttons", line(1, "getAppState", withWindow("Large")), "", "\"treeText\"",
              options.samples},
             {"getAppState, 1200 sliders", line(2, "getAppState", withWindow("Sliders")), "", "\"treeText\"",
              options.samples}});
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--baseline") options.builds.push_back({"baseline", value});
        else if (option == "--current") options.builds.front().executable = value;
        else if (option == "--only") options.only = value;
        else if (option == "--rounds") options.rounds = std::max(1, std::atoi(value));
        else if (option == "--samples") options.samples = std::max(1, std::atoi(value));
        else if (option == "--soak") options.soak = std::max(1, std::atoi(value));
    }
    std::signal(SIGPIPE, SIG_IGN);
    char directory[] = "/tmp/cu-bench-floors-XXXXXX";
    if (!mkdtemp(directory)) return 2;
    options.directory = directory;
    if (options.runs("typing")) typing(options);
    if (options.runs("soak")) soak(options);
    if (options.runs("drag")) drag(options);
    if (options.runs("capture")) capture(options);
    if (options.runs("handshake")) handshake(options);
    if (options.runs("sliders")) sliders(options);
    std::remove((options.directory + "/echo.sock").c_str());
    rmdir(directory);
    return 0;
}
