// End-to-end load and latency tool for the agent socket. It runs the agent runtime in this process (the same
// listener, provider and main queue the executable runs, on the simulated desktop) and drives it over a real
// Unix-domain socket:
//
//  1. load: many connections at once, each sending many pipelined handshakes; every response must arrive
//     exactly once and in order, and once the connections have closed, no descriptor or thread may be left;
//  2. latency: handshake round trips on one connection and on several, against a baseline measured in the
//     same run: a minimal socket server that answers each line with the same response bytes.
//
// Exits non-zero when the load check fails. Options: --connections N --requests N --window N --samples N.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "ComputerUseMacOS/dispatch/Handshake.hpp"
#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/protocol/Response.hpp"
#include "ComputerUseMacOS/runtime/AgentRuntime.hpp"
#include "ComputerUseMacOS/runtime/MainQueue.hpp"
#include "ComputerUseMacOS/transport/ConnectionIO.hpp"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

constexpr const char* token = "bench-token-0123456789abcdef";

std::size_t entriesIn(const char* directory) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(directory),
                                                  std::filesystem::directory_iterator()));
}

int connectTo(const std::string& path) {
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return descriptor;
        usleep(1000);
    }
    std::fprintf(stderr, "cannot connect to %s\n", path.c_str());
    std::exit(2);
}

std::string handshakeRequest(uint64_t id) {
    return "{\"id\":" + std::to_string(id) + ",\"method\":\"handshake\",\"token\":\"" + token + "\"}\n";
}

/// Reads response lines from one connection, checking that each is a successful answer to the next id.
class ResponseReader {
public:
    explicit ResponseReader(int descriptor) : descriptor_(descriptor), buffer_(1 << 16) {}

    /// Waits for the next line; false on end of stream or, when an id is expected, a line that is not the
    /// successful answer to it.
    bool next(std::optional<uint64_t> expectedId) {
        while (true) {
            if (const void* newline = std::memchr(buffer_.data() + begin_, '\n', end_ - begin_)) {
                const std::string_view line(buffer_.data() + begin_,
                                            static_cast<const char*>(newline) - (buffer_.data() + begin_));
                begin_ += line.size() + 1;
                if (!expectedId) return true;
                const std::string prefix = "{\"id\":" + std::to_string(*expectedId) + ",\"ok\":true,";
                return line.substr(0, prefix.size()) == prefix;
            }
            if (begin_ == end_) begin_ = end_ = 0;
            if (end_ == buffer_.size()) {
                std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
                end_ -= begin_;
                begin_ = 0;
                if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
            }
            const ssize_t count = read(descriptor_, buffer_.data() + end_, buffer_.size() - end_);
            if (count <= 0) return false;
            end_ += static_cast<std::size_t>(count);
        }
    }

private:
    int descriptor_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

/// The baseline: a thread per connection that answers every line with fixed bytes.
class EchoServer {
public:
    EchoServer(std::string path, std::string response) : path_(std::move(path)), response_(std::move(response)) {
        listening_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listening_, 64) != 0) {
            std::perror("echo server");
            std::exit(2);
        }
        acceptor_ = std::thread([this] {
            while (true) {
                const int descriptor = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
                if (descriptor < 0) return;
                connections_.emplace_back([this, descriptor] { serve(descriptor); });
            }
        });
    }
    ~EchoServer() {
        shutdown(listening_, SHUT_RDWR);
        acceptor_.join();
        for (auto& connection : connections_) connection.join();
        close(listening_);
    }

private:
    void serve(int descriptor) {
        std::vector<char> buffer(1 << 16);
        std::string pending;
        while (true) {
            const ssize_t count = read(descriptor, buffer.data(), buffer.size());
            if (count <= 0) break;
            std::string out;
            for (ssize_t i = 0; i < count; ++i) {
                if (buffer[static_cast<std::size_t>(i)] == '\n') out += response_;
            }
            if (!out.empty() && !writeAll(out, descriptor)) break;
        }
        close(descriptor);
    }

    std::string path_;
    std::string response_;
    int listening_ = -1;
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};

/// Opens `connections` connections, runs `perConnection` on each in its own thread, and closes them.
void onConnections(const std::string& path, int connections, const std::function<void(int, int)>& perConnection) {
    std::vector<int> descriptors;
    for (int i = 0; i < connections; ++i) descriptors.push_back(connectTo(path));
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i) threads.emplace_back([&, i] { perConnection(i, descriptors[i]); });
    for (auto& thread : threads) thread.join();
    for (int descriptor : descriptors) close(descriptor);
}

struct LatencyResult {
    double roundTripsPerSecond;
    double p50Microseconds;
    double p99Microseconds;
};

LatencyResult measureRoundTrips(const std::string& path, int connections, int samplesPerConnection, bool checkIds) {
    std::vector<std::vector<double>> samples(static_cast<std::size_t>(connections));
    const auto start = Clock::now();
    onConnections(path, connections, [&](int index, int descriptor) {
        ResponseReader reader(descriptor);
        auto& mine = samples[static_cast<std::size_t>(index)];
        mine.reserve(static_cast<std::size_t>(samplesPerConnection));
        for (int i = 1; i <= samplesPerConnection; ++i) {
            const std::string request = handshakeRequest(static_cast<uint64_t>(i));
            const auto sent = Clock::now();
            writeAll(request, descriptor);
            if (!reader.next(checkIds ? std::optional<uint64_t>(i) : std::nullopt)) {
                std::fprintf(stderr, "bad response during latency measurement\n");
                std::exit(1);
            }
            mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& mine : samples) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    auto percentile = [&](double p) { return all[static_cast<std::size_t>(p * static_cast<double>(all.size() - 1))]; };
    return {static_cast<double>(all.size()) / seconds, percentile(0.50), percentile(0.99)};
}

/// Each figure's median over the rounds, taken separately.
LatencyResult median(std::vector<LatencyResult> results) {
    auto middle = [&](double LatencyResult::*field) {
        std::vector<double> values;
        for (const auto& result : results) values.push_back(result.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {middle(&LatencyResult::roundTripsPerSecond), middle(&LatencyResult::p50Microseconds),
            middle(&LatencyResult::p99Microseconds)};
}

/// Every connection sends `requests` handshakes with up to `window` in flight; every answer must come back
/// once, in order. Returns false on the first loss, duplicate or reordering.
bool loadTest(const std::string& path, int connections, int requests, int window) {
    std::atomic<bool> ok{true};
    std::atomic<uint64_t> answered{0};
    const auto start = Clock::now();
    onConnections(path, connections, [&](int index, int descriptor) {
        ResponseReader reader(descriptor);
        uint64_t sent = 0, received = 0;
        const auto total = static_cast<uint64_t>(requests);
        while (received < total) {
            std::string batch;
            while (sent < total && sent - received < static_cast<uint64_t>(window)) batch += handshakeRequest(++sent);
            if (!batch.empty() && !writeAll(batch, descriptor)) {
                std::fprintf(stderr, "connection %d: write failed after %llu requests\n", index,
                             static_cast<unsigned long long>(sent));
                ok = false;
                return;
            }
            if (!reader.next(received + 1)) {
                std::fprintf(stderr, "connection %d: answer %llu missing or out of order\n", index,
                             static_cast<unsigned long long>(received + 1));
                ok = false;
                return;
            }
            ++received;
            ++answered;
        }
        // Nothing more may arrive: a duplicate would show here.
        shutdown(descriptor, SHUT_WR);
        char extra;
        if (read(descriptor, &extra, 1) != 0) {
            std::fprintf(stderr, "connection %d: bytes after the last answer\n", index);
            ok = false;
        }
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("load: %d connections x %d handshakes (window %d): %llu answered in %.2f s (%.0f/s)\n", connections,
                requests, window, static_cast<unsigned long long>(answered.load()), seconds,
                static_cast<double>(answered.load()) / seconds);
    return ok && answered == static_cast<uint64_t>(connections) * static_cast<uint64_t>(requests);
}

}  // namespace

namespace {

int option(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    }
    return fallback;
}

/// Polls until the process is back to `descriptors` open descriptors and `threads` threads, for up to 5 s.
bool settlesBackTo(std::size_t descriptors, std::size_t threads, std::size_t& nowDescriptors, std::size_t& nowThreads) {
    for (int i = 0; i < 500; ++i) {
        nowDescriptors = entriesIn("/proc/self/fd");
        nowThreads = entriesIn("/proc/self/task");
        if (nowDescriptors <= descriptors && nowThreads <= threads) return true;
        usleep(10'000);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int connections = option(argc, argv, "--connections", 64);
    const int requests = option(argc, argv, "--requests", 10'000);
    const int window = option(argc, argv, "--window", 8);
    const int samples = option(argc, argv, "--samples", 50'000);
    const int rounds = option(argc, argv, "--rounds", 5);

    char pattern[] = "/tmp/cuse-bench-XXXXXX";
    const std::string directory = mkdtemp(pattern);
    const std::string agentPath = directory + "/agent.sock";
    const std::string echoPath = directory + "/echo.sock";

    auto backend = SimulatedDesktop::fromSceneText(embeddedDefaultScene(), "default");
    MainQueue mainQueue;
    AgentRuntime runtime(agentPath, std::string(token), backend->platform(), mainQueue);
    std::thread mainThread([&] { mainQueue.run(runtime); });
    close(connectTo(agentPath));  // waits for the listener
    usleep(100'000);              // and for that connection's thread to end

    // Load.
    const std::size_t descriptorsBefore = entriesIn("/proc/self/fd");
    const std::size_t threadsBefore = entriesIn("/proc/self/task");
    bool passed = loadTest(agentPath, connections, requests, window);
    std::size_t descriptorsAfter = 0, threadsAfter = 0;
    const bool settled = settlesBackTo(descriptorsBefore, threadsBefore, descriptorsAfter, threadsAfter);
    std::printf("load: descriptors %zu before, %zu after; threads %zu before, %zu after\n", descriptorsBefore,
                descriptorsAfter, threadsBefore, threadsAfter);
    passed = passed && settled;
    std::printf("load: %s\n", passed ? "PASS (every answer once and in order, nothing leaked)" : "FAIL");

    // Latency against the baseline, with the provider's real handshake bytes as the baseline's answer.
    Provider provider(backend->platform());
    const std::string response = *encodeResponse(successResponse(1, providerHandshake(provider.context()))) + "\n";
    {
        EchoServer echo(echoPath, response);
        std::printf("\nhandshake round trips (request %zu bytes, response %zu bytes)\n", handshakeRequest(1).size(),
                    response.size());
        std::printf("medians of %d interleaved rounds\n", rounds);
        std::printf("%-28s %12s %10s %10s\n", "", "per second", "p50 us", "p99 us");
        for (int parallel : {1, 8}) {
            const int perConnection = samples / parallel / rounds;
            std::vector<LatencyResult> baseline, agent;
            for (int round = 0; round < rounds; ++round) {
                baseline.push_back(measureRoundTrips(echoPath, parallel, perConnection, false));
                agent.push_back(measureRoundTrips(agentPath, parallel, perConnection, true));
            }
            const LatencyResult b = median(baseline), a = median(agent);
            std::printf("%-28s %12.0f %10.1f %10.1f\n", (std::to_string(parallel) + " conn: baseline").c_str(),
                        b.roundTripsPerSecond, b.p50Microseconds, b.p99Microseconds);
            std::printf("%-28s %12.0f %10.1f %10.1f\n", (std::to_string(parallel) + " conn: agent").c_str(),
                        a.roundTripsPerSecond, a.p50Microseconds, a.p99Microseconds);
            std::printf("%-28s %12.2f %10.2f %10.2f\n", (std::to_string(parallel) + " conn: agent / baseline").c_str(),
                        b.roundTripsPerSecond / a.roundTripsPerSecond, a.p50Microseconds / b.p50Microseconds,
                        a.p99Microseconds / b.p99Microseconds);
        }
        std::printf("(the per-second ratio is baseline / agent, so above 1 means the agent is slower)\n");
    }

    // End through the protocol, as the host would.
    const int descriptor = connectTo(agentPath);
    const std::string terminate = "{\"id\":1,\"method\":\"terminate\",\"token\":\"" + std::string(token) + "\"}\n";
    writeAll(terminate, descriptor);
    mainThread.join();
    close(descriptor);
    std::filesystem::remove_all(directory);
    return passed ? 0 : 1;
}
