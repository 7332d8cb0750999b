#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/TemporaryDirectory.hpp"

namespace corvane::testing {

/// What a finished child process left behind.
struct ProcessResult {
    int exitStatus = -1;  ///< -1 when it did not exit normally (for example, killed by a signal)
    int signal = 0;       ///< the terminating signal, when there was one
    std::string standardOutput;
    std::string standardError;
};

/// Runs `program` with `arguments` (argv[1...]) in `workingDirectory` (empty: the current one), with the
/// current environment plus `environment` (NAME=value entries, which override inherited ones; "NAME=" with
/// nothing after the sign removes NAME), standard input from /dev/null, and waits for it.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {}, const std::string& workingDirectory = {});


}  // namespace corvane::testing
