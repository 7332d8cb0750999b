/*
 * Starts a child with posix_spawn, waits for it and returns how it ended together with what it
 * wrote. Both output streams go to files in a temporary directory instead of pipes, so a child
 * with much output cannot block on a full pipe while the parent is still waiting. The files are
 * read back before that directory goes out of scope and is removed.
 */
#include "support/RunProcess.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvane::testing {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, const std::string& workingDirectory) {
    TemporaryDirectory outputs;
    const std::string outPath = outputs.path() + "/stdout";
    const std::string errPath = outputs.path() + "/stderr";

    std::vector<std::string> env;
    // An inherited entry is dropped when its name matches an extra one. With HOME=/root inherited
    // and "HOME=" passed, this loop drops the old entry and the next one skips the new, so HOME is
    // absent.
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        bool overridden = false;
        for (const std::string& extra : environment) overridden |= extra.substr(0, extra.find('=')) == name;
        if (!overridden) env.push_back(text);
    }
    for (const std::string& extra : environment) {
        if (extra.back() != '=') env.push_back(extra);
    }

    // These arrays only point into program, arguments and env, which must stay unchanged until the
    // spawn; each ends with a null pointer.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so any nonzero value means failure.
    if (spawned != 0) throw std::runtime_error("cannot start " + program);

    int status = 0;
    // A wait interrupted by a signal returns -1 and is repeated.
    while (waitpid(pid, &status, 0) < 0) {
    }
    ProcessResult result;
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.standardOutput = slurp(outPath);
    result.standardError = slurp(errPath);
    return result;
}

}  // namespace corvane::testing
