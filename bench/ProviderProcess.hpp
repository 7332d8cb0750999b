#pragma once

// A provider executable started for a benchmark on its own socket and scene, so that two builds (this one and
// a baseline given on the command line) can be measured in turns in one run.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SocketBench.hpp"

extern char** environ;

namespace corvane::bench {

class ProviderProcess {
public:
    /// Starts `executable` in agent mode in `directory` (which must exist) as `name`, serving `sceneText`, or the
    /// embedded default scene when it is empty, and connects to it.
    ProviderProcess(const std::string& executable, const std::string& directory, const std::string& name,
                    const std::string& sceneText)
        : socketPath_(directory + "/" + name + ".sock"), tokenPath_(directory + "/" + name + ".token") {
        std::ofstream(tokenPath_) << token;
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
            if (std::strncmp(*entry, "CORVANE_COMPUTER_USE_SCENE=", 27) != 0) environment.emplace_back(*entry);
        if (!sceneText.empty()) {
            scenePath_ = directory + "/" + name + ".json";
            std::ofstream(scenePath_) << sceneText;
            environment.push_back("CORVANE_COMPUTER_USE_SCENE=" + scenePath_);
        }
        std::vector<std::string> words = {executable, "--agent", socketPath_, "--token-file", tokenPath_};
        std::vector<char*> argv, envp;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        for (auto& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        // Its output goes nowhere, so that a pipe the benchmark writes to ends with the benchmark.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int started = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (started != 0) {
            std::fprintf(stderr, "cannot start %s\n", executable.c_str());
            std::exit(2);
        }
        connection_ = std::make_unique<Connection>(socketPath_);
    }
    ~ProviderProcess() {
        connection_->roundTrip(nlohmann::json{{"id", 0}, {"method", "terminate"}, {"token", token}}.dump() + "\n");
        connection_.reset();
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) kill(pid_, SIGKILL);
        for (const std::string& path : {socketPath_, tokenPath_, scenePath_})
            if (!path.empty()) std::remove(path.c_str());
    }
    ProviderProcess(const ProviderProcess&) = delete;
    ProviderProcess& operator=(const ProviderProcess&) = delete;

    Connection& connection() { return *connection_; }
    pid_t pid() const { return pid_; }

    /// The resident set of the process in kilobytes (VmRSS), 0 when it cannot be read.
    long residentKilobytes() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
        return 0;
    }

private:
    std::string socketPath_, tokenPath_, scenePath_;
    pid_t pid_ = -1;
    std::unique_ptr<Connection> connection_;
};

}  // namespace corvane::bench
