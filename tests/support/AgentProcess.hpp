#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TemporaryDirectory.hpp"

namespace corvane::testing {

/// One agent-mode process of the real executable on the embedded default desktop, with its standard error in a
/// file; killed at the end of the test if still running.
class AgentProcess {
public:
    static constexpr const char* token = "e2e-token";

    /// `inChild` runs in the child just before it changes its user (`runAs`) and starts the executable: the
    /// place to lower a resource limit or to replace a standard descriptor.
    AgentProcess(const TemporaryDirectory& directory, const std::string& socketPath,
                 std::optional<uid_t> runAs = std::nullopt, const std::function<void()>& inChild = {})
        : errorPath_(directory.file("stderr.txt")) {
        const std::string tokenPath = directory.file("token");
        std::ofstream(tokenPath) << token << "\n";
        chmod(tokenPath.c_str(), 0644);
        pid_ = fork();
        if (pid_ == 0) {
            const int errorFile = open(errorPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(errorFile, STDERR_FILENO);
            unsetenv("CORVANE_COMPUTER_USE_SCENE");
            if (inChild) inChild();
            if (runAs && (setgid(*runAs) != 0 || setuid(*runAs) != 0)) _exit(120);
            execl(CORVANE_EXECUTABLE, CORVANE_EXECUTABLE, "--agent", socketPath.c_str(), "--token-file",
                  tokenPath.c_str(), static_cast<char*>(nullptr));
            _exit(121);
        }
    }
    ~AgentProcess() {
        if (!exitStatus_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    pid_t pid() const { return pid_; }

    /// The exit status once the process has exited within `timeout` (128 + the signal when a signal ended it);
    /// none if it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exitStatus_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (std::chrono::steady_clock::now() >= deadline) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return exitStatus_;
    }

    std::string standardError() const {
        std::ifstream file(errorPath_);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

private:
    std::string errorPath_;
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

}  // namespace corvane::testing
