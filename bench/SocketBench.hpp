#pragma once

// What the end-to-end socket measurements share: the 1200-element window, one agent connection, and latency
// figures of a request sent over and over.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace corvane::bench {

using Clock = std::chrono::steady_clock;

inline constexpr const char* token = "bench-token";

/// The "--samples N" option of a socket benchmark's command line: N, at least `minimum`; `fallback` without it.
inline int samplesOption(int argc, char** argv, int fallback, int minimum = 1) {
    int samples = fallback;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--samples") == 0) samples = std::max(minimum, std::atoi(argv[i + 1]));
    }
    return samples;
}

/// One application whose window holds 40 named sections of 29 controls of this role each: with the window,
/// 1201 elements, so the walk renders its full 1200. Control s.b is titled "Button s.b" and lies at
/// (10 + 40 b, 40 + 30 s), 36 by 24 points.
inline std::string largeWindowScene(const std::string& role) {
    nlohmann::json sections = nlohmann::json::array();
    for (int s = 0; s < 40; ++s) {
        nlohmann::json buttons = nlohmann::json::array();
        for (int b = 0; b < 29; ++b) {
            buttons.push_back({{"role", role},
                               {"title", "Button " + std::to_string(s) + "." + std::to_string(b)},
                               {"frame", {10 + b * 40, 40 + s * 30, 36, 24}}});
        }
        sections.push_back({{"role", "AXGroup"},
                            {"description", "Section " + std::to_string(s)},
                            {"frame", {0, 40 + s * 30, 1280, 28}},
                            {"children", buttons}});
    }
    const nlohmann::json scene = {
        {"screens", {{{"frame", {0, 0, 1440, 900}}, {"backingScaleFactor", 2}}}},
        {"applications",
         {{{"pid", 700},
           {"name", "Large"},
           {"bundleId", "org.example.large"},
           {"active", true},
           {"windows",
            {{{"id", "main"}, {"title", "Large"}, {"windowNumber", 7000}, {"frame", {0, 0, 1280, 800}},
              {"children", sections}}}}}}},
    };
    return scene.dump();
}

class Connection {
public:
    explicit Connection(const std::string& path) {
        descriptor_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        for (int attempt = 0; attempt < 2000; ++attempt) {
            if (connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return;
            usleep(1000);
        }
        std::fprintf(stderr, "cannot connect to %s\n", path.c_str());
        std::exit(2);
    }
    ~Connection() { close(descriptor_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Sends one line and returns the response line.
    std::string roundTrip(const std::string& line) {
        for (size_t sent = 0; sent < line.size();) {
            const ssize_t n = send(descriptor_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) fail("send failed");
            sent += static_cast<size_t>(n);
        }
        while (true) {
            if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
                std::string response = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return response;
            }
            char chunk[65536];
            const ssize_t n = recv(descriptor_, chunk, sizeof chunk, 0);
            if (n <= 0) fail("connection ended");
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "%s\n", what);
        std::exit(2);
    }
    int descriptor_ = -1;
    std::string buffer_;
};

struct Figures {
    double p50Ms;
    double p99Ms;
    double perSecond;
};

/// Sends the requests in turn, `samples` in all (for actions that must undo each other to keep changing the
/// window); every response must contain `mustContain`. A `setup` line, when given, is sent before each sample
/// and not timed (requests per second then count the timed requests' time only).
inline Figures measure(Connection& connection, const std::vector<std::string>& requests, int samples,
                       const char* mustContain, const std::string& setup = {}) {
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(samples));
    double timedSeconds = 0;
    for (int i = 0; i < samples; ++i) {
        if (!setup.empty()) connection.roundTrip(setup);
        const auto before = Clock::now();
        const std::string response = connection.roundTrip(requests[static_cast<size_t>(i) % requests.size()]);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        timedSeconds += latencies.back() / 1000;
        if (response.find(mustContain) == std::string::npos) {
            std::fprintf(stderr, "unexpected response: %.300s\n", response.c_str());
            std::exit(1);
        }
    }
    const double seconds = timedSeconds;
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) { return latencies[static_cast<size_t>(p * static_cast<double>(samples - 1))]; };
    return {percentile(0.50), percentile(0.99), samples / seconds};
}

/// Sends the request `samples` times; every response must contain `mustContain`.
inline Figures measure(Connection& connection, const std::string& request, int samples, const char* mustContain) {
    return measure(connection, std::vector<std::string>{request}, samples, mustContain);
}

/// The index of the tree-text line that contains `text`; ends the process when there is none.
inline int lineIndex(const std::string& treeText, const std::string& text) {
    std::istringstream lines(treeText);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) != std::string::npos) return std::stoi(line.substr(line.find_first_not_of('\t')));
    }
    std::fprintf(stderr, "no line with %s\n", text.c_str());
    std::exit(1);
}

/// One kind of request: its lines, sent in turn, and what every response must contain.
struct RequestKind {
    const char* name;
    std::vector<std::string> lines;
    const char* mustContain;
};

/// Measures the kinds in interleaved rounds, so that a burst of load from elsewhere on the machine falls on
/// every kind alike, and prints each figure as the median of the rounds' figures, with the p50 ratio to the
/// first kind.
inline void measureAndReport(Connection& connection, const std::vector<RequestKind>& kinds, int samples, int rounds) {
    std::vector<std::vector<Figures>> figures(kinds.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < kinds.size(); ++k) {
            figures[k].push_back(measure(connection, kinds[k].lines, std::max(1, samples / rounds), kinds[k].mustContain));
        }
    }
    auto median = [](std::vector<Figures> list, double Figures::*field) {
        std::sort(list.begin(), list.end(), [&](const Figures& a, const Figures& b) { return a.*field < b.*field; });
        return list[list.size() / 2].*field;
    };
    const double baseline = median(figures[0], &Figures::p50Ms);
    for (size_t k = 0; k < kinds.size(); ++k) {
        const double p50 = median(figures[k], &Figures::p50Ms);
        std::printf("%-40s p50 %8.3f ms  p99 %8.3f ms  %7.1f requests/s  p50 %5.2f x getAppState\n", kinds[k].name, p50,
                    median(figures[k], &Figures::p99Ms), median(figures[k], &Figures::perSecond), p50 / baseline);
    }
}

inline std::string request(int id, const std::string& method, const nlohmann::json& params) {
    return nlohmann::json{{"id", id}, {"method", method}, {"token", token}, {"params", params}}.dump() + "\n";
}

}  // namespace corvane::bench
