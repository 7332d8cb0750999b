// The client as a person meets it when something is off: a listener that never answers, a socket path taken by
// another user, a screenshot file it cannot write; and `computer-use serve`, the way to try the provider by hand.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/RunProcess.hpp"
#include "support/TemporaryDirectory.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ProcessResult;
using testing::runProcess;
using testing::TemporaryDirectory;

// The uid the foreign listener switches to; the client's refusal is expected to name it as 65534.
constexpr uid_t otherUser = 65534;

/// A socket that listens and never accepts: connecting and sending work, no answer ever comes.
int silentListener(const std::string& path) {
    // This only creates and binds the socket. Each caller calls listen itself, which lets the
    // foreign-listener test do so from a child that has already changed user.
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the array keeps the last zero of address{} as the
    // terminator.
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    EXPECT_EQ(bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return descriptor;
}

TEST(ClientHardening, AListenerThatNeverAnswersMeetsTheTimeOut) {
    TemporaryDirectory directory;
    const std::string socketPath = directory.file("silent.sock");
    const int listener = silentListener(socketPath);
    // The backlog lets the kernel complete the client's connect although nobody calls accept, so
    // the client gets as far as waiting for an answer.
    ASSERT_EQ(listen(listener, 8), 0);
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult run = runProcess(CORVANE_CLIENT_EXECUTABLE, {"--socket", socketPath, "--token-file",
                                                                     directory.write("token", "t"), "--timeout",
                                                                     "0.5", "handshake"});
    // Ten times the 0.5 s given to the client: room for a slow process start, yet a client that
    // ignores its time-out still fails.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.standardError,
              "computer-use: the provider did not answer within 0.5 s; pass a longer --timeout if it is busy\n");
    close(listener);
}

TEST(ClientHardening, TheTokenGoesOnlyToAListenerOfTheSameUserOrRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    TemporaryDirectory directory;
    const std::string socketPath = directory.file("foreign.sock");
    // The child writes its byte count to received[1] and the parent reads it from received[0].
    int received[2];
    ASSERT_EQ(pipe(received), 0);
    // The listener's credentials are taken when it listens: bound here, it listens as the other user and
    // reports how many bytes reached it.
    const int listener = silentListener(socketPath);
    const pid_t foreign = fork();
    if (foreign == 0) {
        // The group ids go first, because a process that has given up uid 0 may no longer change
        // them.
        if (setresgid(otherUser, otherUser, otherUser) != 0 || setresuid(otherUser, otherUser, otherUser) != 0) {
            _exit(120);
        }
        listen(listener, 8);
        pollfd waiting{listener, POLLIN, 0};
        // If no client connects within five seconds the child leaves without a report, which the
        // parent sees as an empty read. _exit keeps the child from running the exit handlers and
        // flushing the buffers it inherited from the test runner.
        if (poll(&waiting, 1, 5000) <= 0) _exit(121);
        const int connection = accept(listener, nullptr, nullptr);
        pollfd entry{connection, POLLIN, 0};
        std::size_t total = 0;
        char buffer[4096];
        // Counts until the client closes, a read fails or a second passes in silence.
        while (poll(&entry, 1, 1000) > 0) {
            const ssize_t count = read(connection, buffer, sizeof buffer);
            if (count <= 0) break;
            total += static_cast<std::size_t>(count);
        }
        // The count travels as text, so zero bytes received still makes a one-character report,
        // "0", that differs from no report at all.
        const std::string report = std::to_string(total);
        [[maybe_unused]] const ssize_t written = write(received[1], report.data(), report.size());
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early ends the pipe and the read below
    // returns 0; left open, that read would block for good.
    close(received[1]);
    // The child's inherited copy keeps the socket alive.
    close(listener);
    // Listening may take the child a moment; the client's connect needs it.
    std::this_thread::sleep_for(200ms);
    const ProcessResult run = runProcess(CORVANE_CLIENT_EXECUTABLE, {"--socket", socketPath, "--token-file",
                                                                     directory.write("token", "secret"), "handshake"});
    EXPECT_EQ(run.exitStatus, 3);
    EXPECT_EQ(run.standardError, "computer-use: the socket " + socketPath +
                                     " is served by another user (uid 65534), not by you or root; the token was "
                                     "not sent\n");
    // Reading one byte less than the zeroed buffer holds leaves the text terminated for the
    // comparison.
    char report[32] = {};
    EXPECT_GT(read(received[0], report, sizeof report - 1), 0);
    EXPECT_STREQ(report, "0") << "bytes reached the foreign listener";
    close(received[0]);
    waitpid(foreign, nullptr, 0);
}

/// `computer-use serve` running in the background, its standard output in a file.
class ServeProcess {
public:
    explicit ServeProcess(const TemporaryDirectory& directory, const std::vector<std::string>& arguments)
        : outputPath_(directory.file("serve.out")) {
        pid_ = fork();
        if (pid_ == 0) {
            const int output = open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(output, STDOUT_FILENO);
            // The pointers refer to strings owned by the caller, which stay alive until execv
            // replaces the process; execv needs the closing null pointer.
            std::vector<char*> argv{const_cast<char*>(CORVANE_CLIENT_EXECUTABLE), const_cast<char*>("serve")};
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(CORVANE_CLIENT_EXECUTABLE, argv.data());
            // Reached only when execv fails.
            _exit(127);
        }
    }
    ~ServeProcess() {
        // After a successful interrupt pid_ is -1 and must not be passed to kill, where -1
        // addresses every process the caller may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    /// The value of one exported variable once serve has printed it; empty if it did not within five seconds.
    std::string exported(const std::string& variable) {
        for (int attempt = 0; attempt < 500; ++attempt) {
            // The file is reopened on each of the 500 attempts, 10 ms apart, so lines serve has
            // added since are seen.
            std::ifstream output(outputPath_);
            for (std::string line; std::getline(output, line);) {
                const std::string prefix = "export " + variable + "='";
                // Strips the prefix and the closing quote: in export A='/x' the line has 13
                // characters and the prefix 10, so 13 - 10 - 1 = 2 remain, giving /x.
                if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size(), line.size() - prefix.size() - 1);
            }
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }

    /// Every "export" line serve printed, as one shell text.
    std::string exportLines() {
        std::ifstream output(outputPath_);
        std::string lines;
        for (std::string line; std::getline(output, line);) {
            if (line.rfind("export ", 0) == 0) lines += line + "\n";
        }
        return lines;
    }

    /// Interrupts serve as Ctrl-C would; its exit status.
    std::optional<int> interrupt() {
        kill(pid_, SIGINT);
        int status = 0;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // WNOHANG keeps the wait bounded: after about ten seconds the result is empty, and the
            // destructor kills the process.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // A death by signal maps to 128 plus its number, as shells do, so an unhandled
                // SIGINT gives 130 and cannot pass for a clean exit.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

private:
    std::string outputPath_;
    pid_t pid_ = -1;
};

TEST(ClientServe, ServesAPrivateProviderUntilInterruptedThenRemovesItsDirectory) {
    TemporaryDirectory directory;
    ServeProcess serve(directory, {"--scene=" + std::string(CORVANE_TEST_DATA_DIR) + "/client/scenes/client.json"});
    const std::string socketPath = serve.exported("CORVANE_COMPUTER_USE_SOCKET");
    const std::string tokenPath = serve.exported("CORVANE_COMPUTER_USE_TOKEN_FILE");
    ASSERT_FALSE(socketPath.empty());
    const std::filesystem::path home = std::filesystem::path(socketPath).parent_path();
    EXPECT_EQ(std::filesystem::status(home).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    const ProcessResult apps = runProcess(CORVANE_CLIENT_EXECUTABLE, {"list-apps"},
                                          {"CORVANE_COMPUTER_USE_SOCKET=" + socketPath,
                                           "CORVANE_COMPUTER_USE_TOKEN_FILE=" + tokenPath});
    EXPECT_EQ(apps.exitStatus, 0) << apps.standardError;
    EXPECT_EQ(apps.standardOutput, "Ledger (org.example.ledger, pid 41)\nAlmanac (org.example.almanac, pid 42)\n");

    // A screenshot file that cannot be written is a local error, and says why.
    const ProcessResult shot = runProcess(
        CORVANE_CLIENT_EXECUTABLE, {"get-app-state", "--app", "Ledger", "--screenshot-out", directory.path()},
        {"CORVANE_COMPUTER_USE_SOCKET=" + socketPath, "CORVANE_COMPUTER_USE_TOKEN_FILE=" + tokenPath});
    EXPECT_EQ(shot.exitStatus, 2);
    EXPECT_EQ(shot.standardError,
              "computer-use: cannot write the screenshot to " + directory.path() + ": Is a directory\n");

    // The printed lines, pasted into a shell with a bare PATH, reach the provider by the client's bare name.
    const ProcessResult pasted = runProcess(
        "/bin/sh", {"-c", serve.exportLines() + "computer-use list-apps"},
        {"PATH=/usr/bin:/bin", "CORVANE_COMPUTER_USE_SOCKET=", "CORVANE_COMPUTER_USE_TOKEN_FILE="});
    EXPECT_EQ(pasted.exitStatus, 0) << pasted.standardError;
    EXPECT_EQ(pasted.standardOutput, apps.standardOutput);

    EXPECT_EQ(serve.interrupt(), 0);
    EXPECT_FALSE(std::filesystem::exists(home)) << "the socket and the token stay behind";
}

}  // namespace
}  // namespace corvane
