/*
 * Runs the client executable as a real process and checks what in-process tests cannot: peak
 * memory, signal handling, exit statuses and files left behind. Two tests start the server with
 * their own descriptors through startServer and read its answers back from an output file. The
 * last uses the shared process runner for starts that must fail. Each test points TMPDIR at its
 * own temporary directory, so whatever the server creates there can be found and checked.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/RunProcess.hpp"
#include "support/TemporaryDirectory.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using corvane::testing::TemporaryDirectory;

const std::string initializeLine =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"test","version":"1"}}})";

/// `computer-use mcp` with these arguments, reading `input` and writing to `output` (descriptors), with
/// TMPDIR set to `temporary`.
pid_t startServer(const std::vector<std::string>& arguments, int input, int output, const std::string& temporary) {
    // The argument and environment strings must be complete before pointers into them are
    // collected, because growing a vector could move its strings. Both vectors also have to live
    // until posix_spawn returns.
    std::vector<std::string> words = {CORVANE_CLIENT_EXECUTABLE, "mcp"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"TMPDIR=" + temporary};
    for (char** entry = environ; *entry; ++entry) {
        // The inherited TMPDIR is left out so that the child sees a single definition, the one
        // placed first.
        if (std::string(*entry).rfind("TMPDIR=", 0) != 0) environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates at 0 and 1 do not inherit close-on-exec, so they survive into the server
    // while the callers' original descriptors close. Standard error is not redirected.
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Expects one complete JSON value per line; json::parse throws on anything else, which fails the
// test.
std::vector<json> responseLines(const std::string& path) {
    std::ifstream file(path);
    std::vector<json> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(json::parse(line));
    return lines;
}

TEST(McpProcess, AFiftyMegabyteLineGetsAnErrorAndTheSessionGoesOnInBoundedMemory) {
    TemporaryDirectory directory;
    const std::string inputPath = directory.file("input");
    {
        std::ofstream input(inputPath, std::ios::binary);
        input << initializeLine << "\n";
        input << R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"padding":")";
        const std::string block(1 << 20, 'x');
        // Written as 50 blocks of 1 MiB inside one JSON string, so the line is valid JSON and is
        // refused for its length alone.
        for (int i = 0; i < 50; ++i) input << block;
        input << "\"}}\n";
        input << R"({"jsonrpc":"2.0","id":3,"method":"ping"})" << "\n";
    }
    const int input = ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string outputPath = directory.file("output");
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Neither the socket nor the token file exists. The session still works because initialize and
    // ping do not need the provider.
    const pid_t pid = startServer({"--socket", directory.file("none.sock"), "--token-file", directory.file("none")},
                                  input, output, directory.path());
    ::close(input);
    ::close(output);
    int status = 0;
    rusage usage{};
    // wait4 also returns the resource usage of this one child, which the memory check below needs.
    // The server exits by itself because its input is a file that ends.
    ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::vector<json> responses = responseLines(outputPath);
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(responses[0]["id"], 1);
    // The overlong line did contain id 2, but the answer has a null id: the line is dropped
    // without being parsed, so its id is unknown.
    EXPECT_EQ(responses[1]["id"], nullptr);
    EXPECT_EQ(responses[1]["error"]["code"], -32600);
    EXPECT_NE(responses[1]["error"]["message"].get<std::string>().find("longer than"), std::string::npos);
    // The ping after the long line is answered normally, which shows that reading resumed at the
    // right line boundary.
    EXPECT_EQ(responses[2], json::parse(R"({"jsonrpc":"2.0","id":3,"result":{}})"));
    // Holding the line would take its 50 MB on top of the program itself; the server keeps at most its 8 MB
    // bound of it (about 20 MB at the peak). The address sanitizer's shadow and quarantine make the figure
    // meaningless, so only the plain build checks it.
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(usage.ru_maxrss, 56 * 1024) << "peak resident size in KiB";
#endif
}

TEST(McpProcess, ATerminationSignalEndsTheServerAndItsOwnProvider) {
    TemporaryDirectory directory;
    int toServer[2];
    // Close-on-exec keeps the write end out of the server. A copy there would keep the pipe open
    // even after the test closed its own.
    ASSERT_EQ(::pipe2(toServer, O_CLOEXEC), 0);
    const int output = ::open(directory.file("output").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const pid_t pid = startServer({"--spawn"}, toServer[0], output, directory.path());
    ::close(toServer[0]);
    ::close(output);

    // The provider has been claimed once the server answers: by then its private directory exists.
    const std::string request = initializeLine + "\n";
    ASSERT_EQ(::write(toServer[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // Polls for the first answer for up to 1500 * 10 ms, about 15 seconds, and stops as soon as a
    // line appears.
    for (int i = 0; i < 1500 && responseLines(directory.file("output")).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<fs::path> privateDirectories;
    for (const auto& entry : fs::directory_iterator(directory.path())) {
        if (entry.path().filename().string().rfind("corvane-mcp-", 0) == 0) privateDirectories.push_back(entry.path());
    }
    // Exactly one directory is required, since its path is used again after the exit to see that
    // it was removed.
    ASSERT_EQ(privateDirectories.size(), 1u);
    EXPECT_TRUE(fs::exists(privateDirectories[0] / "provider.sock"));

    ::kill(pid, SIGTERM);
    int status = 0;
    // The write end of the pipe is still open at this point, so the server sees no end of input,
    // and its exit has to come from the signal.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(toServer[1]);
    // A normal exit with status 0 means the signal was handled; a process killed by it would not
    // satisfy WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(privateDirectories[0]));
}

TEST(McpProcess, AServerThatCannotServeSaysWhyAndExits) {
    TemporaryDirectory directory;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    // Status 2 marks a command line that is refused outright. Status 3 is for arguments that are
    // well formed but whose provider fails to start, here because the scene file does not exist.
    const std::vector<Case> cases = {
        {{"mcp"}, 2, "no provider socket given: pass --spawn, or --socket, or set CORVANE_COMPUTER_USE_SOCKET"},
        {{"mcp", "--socket", "s"}, 2, "no token file given: pass --spawn, or --token-file, or set "},
        {{"mcp", "--scene", "x.json"}, 2, "--scene needs --spawn"},
        {{"mcp", "--spawn", "--socket", "s"}, 2, "--spawn starts a provider of its own"},
        {{"mcp", "--stdio"}, 2, "mcp does not take '--stdio'"},
        {{"mcp", "--spawn", "--scene", directory.file("missing.json")}, 3, "before serving"},
    };
    for (const auto& c : cases) {
        const auto run = corvane::testing::runProcess(
            CORVANE_CLIENT_EXECUTABLE, c.arguments,
            {"CORVANE_COMPUTER_USE_SOCKET=", "CORVANE_COMPUTER_USE_TOKEN_FILE=", "TMPDIR=" + directory.path()});
        // The last argument identifies the case in the failure output.
        EXPECT_EQ(run.exitStatus, c.status) << c.arguments.back() << ": " << run.standardError;
        EXPECT_NE(run.standardError.find(c.message), std::string::npos) << run.standardError;
        // Standard output carries the protocol, so the explanation must go to standard error
        // alone.
        EXPECT_EQ(run.standardOutput, "");
    }
    EXPECT_TRUE(fs::is_empty(directory.path())) << "a failed start leaves no private directory behind";
}

}  // namespace
