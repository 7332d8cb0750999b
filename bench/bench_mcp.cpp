// The round trip of get_app_state without a screenshot through `computer-use mcp` against the same request sent
// straight to the provider's socket: one real provider process (the embedded default desktop, or --scene FILE),
// one direct connection and one MCP server process connected to it, measured in one run in interleaved rounds
// (the order alternates from round to round). Prints p50 and p99 of each path, the ratios of their p50s, and the
// CPU time the MCP server spent per request. Then the peak memory (VmHWM) of the MCP server before and after the
// largest batch it accepts: McpServer::maxBatchMessages get_app_state calls with screenshots in one line.
// Options: --app NAME (default Preferences) --samples N per round and path (default 200) --rounds N (default 5)
// --scene FILE --screenshot (observe with a screenshot instead, for comparison).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "ComputerUseClient/McpServer.hpp"

// Starts a provider and an MCP server as child processes and times the same observation over two
// line channels, one on the provider's socket and one on the server's pipes. The server is started
// only once the provider accepts a connection. Each path has at most one request outstanding, so a
// latency is the plain time from sending a line to holding the complete answer. Warm-up samples
// are thrown away, and the rounds feed both pooled percentiles and per-round ratios. Errors
// detected by the helpers end the run with status 2.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Written to the token file whose path both children receive, and sent inside each direct request.
// The MCP requests carry none.
constexpr const char* token = "bench-token";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench_mcp: %s\n", what.c_str());
    std::exit(2);
}

/// Newline-delimited lines over a pair of descriptors (a socket, or the two pipes of a child process).
class LineChannel {
public:
    // The descriptors are borrowed: the channel never closes them. Both may be the same one, as
    // with a socket.
    LineChannel(int in, int out) : in_(in), out_(out) {}

    // Adds no newline, so the caller's line must end with one. The loop is needed because write
    // may accept only part of a long line.
    void send(const std::string& line) {
        for (std::size_t sent = 0; sent < line.size();) {
            const ssize_t n = ::write(out_, line.data() + sent, line.size() - sent);
            if (n <= 0) fail("write failed");
            sent += static_cast<std::size_t>(n);
        }
    }

    // Blocks until a whole line is there and returns it without its newline. Bytes read beyond it
    // stay in buffer_ for the next call.
    std::string receive() {
        for (;;) {
            if (auto newline = buffer_.find('\n', scanned_); newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                // The bytes after the newline have moved to the front and were not searched yet;
                // they may already hold another line.
                scanned_ = 0;
                return line;
            }
            // Everything buffered so far has no newline, so the next search starts at the new
            // bytes. An answer arriving in many chunks is thus scanned once, not again from its
            // start after each read.
            scanned_ = buffer_.size();
            char chunk[65536];
            const ssize_t n = ::read(in_, chunk, sizeof chunk);
            if (n <= 0) fail("the peer ended the stream");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    std::string roundTrip(const std::string& line) {
        send(line);
        return receive();
    }

private:
    int in_;
    int out_;
    std::string buffer_;
    std::size_t scanned_ = 0;
};

// words[0] must be a path, since posix_spawn does not search PATH. A negative input or output
// leaves the child with the parent's descriptor. The caller has to wait for the returned pid.
pid_t spawnProcess(std::vector<std::string> words, int input, int output, const std::vector<std::string>& extra) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        // Drops an inherited scene setting (27 is the length of the prefix with its equals sign),
        // so only extra decides which scene a child gets.
        if (std::strncmp(*entry, "CORVANE_COMPUTER_USE_SCENE=", 27) != 0) environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // These pointers lead into the strings themselves, so words and environment must not change
    // between here and the spawn.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made by dup2 lacks the close-on-exec flag, so the child keeps descriptors 0
    // and 1 while the original pipe ends close at exec.
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
    if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, 1);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) fail("cannot start " + words[0]);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int connectWhenReady(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    // 5000 attempts with 2 ms pauses give the provider at least 10 s to start listening. Each
    // attempt takes a new socket, because POSIX leaves the state of one unspecified after a failed
    // connect.
    for (int attempt = 0; attempt < 5000; ++attempt) {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return descriptor;
        ::close(descriptor);
        ::usleep(2000);
    }
    fail("cannot connect to " + path);
}

// The clock stops before the answer is checked, so the text searches cost no measured time. One
// wrong or error answer ends the run instead of counting as a sample.
std::vector<double> measure(LineChannel& channel, const std::string& request, int samples, const char* mustContain) {
    std::vector<double> latencies;
    for (int i = 0; i < samples; ++i) {
        const auto before = Clock::now();
        const std::string response = channel.roundTrip(request);
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        if (response.find(mustContain) == std::string::npos || response.find("\"isError\":true") != std::string::npos) {
            fail("unexpected response: " + response.substr(0, 300));
        }
    }
    return latencies;
}

/// CPU time a process has used so far, in nanoseconds (the first field of its schedstat).
double cpuNanoseconds(pid_t pid) {
    // Stays 0 when the file cannot be opened or parsed.
    double nanoseconds = 0;
    if (FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r")) {
        if (std::fscanf(file, "%lf", &nanoseconds) != 1) nanoseconds = 0;
        std::fclose(file);
    }
    return nanoseconds;
}

/// The process's peak resident memory in MiB (VmHWM).
double peakMebibytes(pid_t pid) {
    double kibibytes = 0;
    if (FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, file)) {
            if (std::sscanf(line, "VmHWM: %lf kB", &kibibytes) == 1) break;
        }
        std::fclose(file);
    }
    return kibibytes / 1024.0;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    std::string app = "Preferences";
    std::string scene;
    int samples = 200;
    int rounds = 5;
    bool screenshot = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--screenshot") {
            screenshot = true;
            continue;
        }
        if (i + 1 >= argc) fail(option + " needs a value");
        const char* value = argv[++i];
        if (option == "--app") app = value;
        if (option == "--scene") scene = value;
        if (option == "--samples") samples = std::max(1, std::atoi(value));
        if (option == "--rounds") rounds = std::max(1, std::atoi(value));
    }
    ::signal(SIGPIPE, SIG_IGN);

    char directory[] = "/tmp/cu-bench-mcp-XXXXXX";
    if (!::mkdtemp(directory)) fail("cannot create a directory");
    const std::string socketPath = std::string(directory) + "/provider.sock";
    const std::string tokenPath = std::string(directory) + "/token";
    if (FILE* file = std::fopen(tokenPath.c_str(), "w")) {
        std::fputs(token, file);
        std::fclose(file);
    }

    std::vector<std::string> sceneSetting;
    if (!scene.empty()) sceneSetting.push_back("CORVANE_COMPUTER_USE_SCENE=" + scene);
    const pid_t provider =
        spawnProcess({CORVANE_EXECUTABLE, "--agent", socketPath, "--token-file", tokenPath}, -1, -1, sceneSetting);
    const int socket = connectWhenReady(socketPath);
    LineChannel direct(socket, socket);

    int toServer[2];
    int fromServer[2];
    if (::pipe2(toServer, O_CLOEXEC) != 0 || ::pipe2(fromServer, O_CLOEXEC) != 0) fail("cannot make pipes");
    const pid_t server = spawnProcess({CORVANE_CLIENT_EXECUTABLE, "mcp", "--socket", socketPath, "--token-file", tokenPath},
                                      toServer[0], fromServer[1], sceneSetting);
    ::close(toServer[0]);
    ::close(fromServer[1]);
    LineChannel mcp(fromServer[0], toServer[1]);
    mcp.roundTrip(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                  R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
                  "\n");
    mcp.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
             "\n");

    const nlohmann::json params = {{"app", app}, {"noScreenshot", !screenshot}};
    const std::string directRequest =
        nlohmann::json{{"id", 1}, {"method", "getAppState"}, {"params", params}, {"token", token}}.dump() + "\n";
    const std::string mcpRequest =
        nlohmann::json{{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "tools/call"},
                       {"params", {{"name", "get_app_state"}, {"arguments", params}}}}
            .dump() +
        "\n";

    const nlohmann::json first = nlohmann::json::parse(direct.roundTrip(directRequest));
    std::printf("%s: %s elements, %zu bytes of tree text\n", app.c_str(),
                first["result"]["snapshot"]["elementCount"].dump().c_str(),
                first["result"]["snapshot"]["treeText"].get<std::string>().size());
    measure(direct, directRequest, samples / 4 + 1, "\"treeText\"");
    measure(mcp, mcpRequest, samples / 4 + 1, "\"structuredContent\"");

    const double serverCpuBefore = cpuNanoseconds(server);
    std::vector<double> allDirect;
    std::vector<double> allMcp;
    std::vector<double> roundRatios;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> viaSocket;
        std::vector<double> viaMcp;
        if (round % 2 == 0) {
            viaSocket = measure(direct, directRequest, samples, "\"treeText\"");
            viaMcp = measure(mcp, mcpRequest, samples, "\"structuredContent\"");
        } else {
            viaMcp = measure(mcp, mcpRequest, samples, "\"structuredContent\"");
            viaSocket = measure(direct, directRequest, samples, "\"treeText\"");
        }
        roundRatios.push_back(percentile(viaMcp, 0.5) / percentile(viaSocket, 0.5));
        allDirect.insert(allDirect.end(), viaSocket.begin(), viaSocket.end());
        allMcp.insert(allMcp.end(), viaMcp.begin(), viaMcp.end());
    }
    std::printf("%-40s p50 %8.3f ms  p99 %8.3f ms\n", "getAppState straight to the socket", percentile(allDirect, 0.5),
                percentile(allDirect, 0.99));
    std::printf("%-40s p50 %8.3f ms  p99 %8.3f ms\n", "get_app_state through computer-use mcp", percentile(allMcp, 0.5),
                percentile(allMcp, 0.99));
    std::printf("CPU of the MCP server per request: %.1f us\n",
                (cpuNanoseconds(server) - serverCpuBefore) / 1000.0 / static_cast<double>(allMcp.size()));
    std::sort(roundRatios.begin(), roundRatios.end());
    std::printf("p50 ratio (mcp / socket): %.2fx over all samples; per round min %.2fx, median %.2fx, max %.2fx\n",
                percentile(allMcp, 0.5) / percentile(allDirect, 0.5), roundRatios.front(),
                roundRatios[roundRatios.size() / 2], roundRatios.back());

    // The largest batch the server accepts, each call with its screenshot.
    nlohmann::json batch = nlohmann::json::array();
    for (std::size_t i = 0; i < corvane::client::mcp::McpServer::maxBatchMessages; ++i) {
        batch.push_back({{"jsonrpc", "2.0"},
                         {"id", 100 + i},
                         {"method", "tools/call"},
                         {"params", {{"name", "get_app_state"}, {"arguments", {{"app", app}}}}}});
    }
    const double peakBefore = peakMebibytes(server);
    const auto batchStarted = Clock::now();
    const std::string answers = mcp.roundTrip(batch.dump() + "\n");
    const double batchMs = std::chrono::duration<double, std::milli>(Clock::now() - batchStarted).count();
    if (answers.find("\"structuredContent\"") == std::string::npos) fail("the batch was not answered");
    std::printf("batch of %zu get_app_state with screenshots: answer %.1f MiB in %.0f ms; MCP server peak memory "
                "%.1f MiB before, %.1f MiB after\n",
                corvane::client::mcp::McpServer::maxBatchMessages, static_cast<double>(answers.size()) / 1048576.0,
                batchMs, peakBefore, peakMebibytes(server));

    ::close(toServer[1]);
    ::waitpid(server, nullptr, 0);
    direct.roundTrip(nlohmann::json{{"id", 2}, {"method", "terminate"}, {"token", token}}.dump() + "\n");
    ::waitpid(provider, nullptr, 0);
    ::close(socket);
    std::remove(socketPath.c_str());
    std::remove(tokenPath.c_str());
    ::rmdir(directory);
    return 0;
}
