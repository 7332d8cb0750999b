// End-to-end latency of get-app-state over the agent socket: a 1200-element window on the simulated desktop,
// observed without and with a screenshot, against handshake round trips on the same connection in the same
// run. Prints p50 and p99 latency and requests per second. Options: --samples N (default 200) --screenshot-samples
// N (default 40).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/transport/SocketListener.hpp"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

constexpr const char* token = "bench-token";

/// One application whose window holds 40 named sections of 29 buttons each: with the window, 1201 elements,
/// so the walk renders its full 1200.
std::string largeWindowScene() {
    nlohmann::json sections = nlohmann::json::array();
    for (int s = 0; s < 40; ++s) {
        nlohmann::json buttons = nlohmann::json::array();
        for (int b = 0; b < 29; ++b) {
            buttons.push_back({{"role", "AXButton"},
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

Figures measure(Connection& connection, const std::string& request, int samples, const char* mustContain) {
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(samples));
    const auto started = Clock::now();
    for (int i = 0; i < samples; ++i) {
        const auto before = Clock::now();
        const std::string response = connection.roundTrip(request);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        if (response.find(mustContain) == std::string::npos) {
            std::fprintf(stderr, "unexpected response: %.300s\n", response.c_str());
            std::exit(1);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) { return latencies[static_cast<size_t>(p * static_cast<double>(samples - 1))]; };
    return {percentile(0.50), percentile(0.99), samples / seconds};
}

std::string request(int id, const std::string& method, const nlohmann::json& params) {
    return nlohmann::json{{"id", id}, {"method", method}, {"token", token}, {"params", params}}.dump() + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 200;
    int screenshotSamples = 40;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--samples") == 0) samples = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--screenshot-samples") == 0) screenshotSamples = std::max(1, std::atoi(argv[i + 1]));
    }
    unsetenv("VANTOR_COMPUTER_USE_SCK_SCREENSHOTS");

    char directory[] = "/tmp/cuse-bench-XXXXXX";
    if (!mkdtemp(directory)) return 2;
    const std::string path = std::string(directory) + "/agent.sock";
    auto desktop = SimulatedDesktop::fromSceneText(largeWindowScene(), "large window");
    {
        SocketListener listener(path, std::string(token), desktop->platform(), [] {}, [] {}, [] {});
        listener.start();
        Connection connection(path);

        const std::string withoutScreenshot = request(2, "getAppState", {{"app", "Large"}, {"noScreenshot", true}});
        const std::string withScreenshot = request(3, "getAppState", {{"app", "Large"}});
        const nlohmann::json first = nlohmann::json::parse(connection.roundTrip(withScreenshot));
        std::printf("window: %s elements, truncated %s, screenshot %sx%s, %zu Base64 bytes\n",
                    first["result"]["snapshot"]["elementCount"].dump().c_str(),
                    first["result"]["snapshot"]["truncation"]["truncated"].dump().c_str(),
                    first["result"]["screenshot"]["width"].dump().c_str(),
                    first["result"]["screenshot"]["height"].dump().c_str(),
                    first["result"]["screenshot"]["data"].get<std::string>().size());

        const Figures handshake = measure(connection, request(1, "handshake", nlohmann::json::object()), samples,
                                          "\"result\"");
        const Figures plain = measure(connection, withoutScreenshot, samples, "\"treeText\"");
        const Figures image = measure(connection, withScreenshot, screenshotSamples, "\"captured\"");
        auto print = [&](const char* name, const Figures& f) {
            std::printf("%-36s p50 %8.3f ms  p99 %8.3f ms  %8.1f requests/s  p50 %6.1f x handshake\n", name, f.p50Ms,
                        f.p99Ms, f.perSecond, f.p50Ms / handshake.p50Ms);
        };
        print("handshake (baseline)", handshake);
        print("getAppState, noScreenshot", plain);
        print("getAppState, with screenshot", image);
    }
    std::remove(path.c_str());
    rmdir(directory);
    return 0;
}
