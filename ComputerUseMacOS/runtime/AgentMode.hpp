#pragma once

#include <string>

#include "ComputerUseMacOS/platform/Platform.hpp"

namespace corvane {

/// Serves the agent socket until the runtime terminates; returns the process exit status.
int runAgentMode(const std::string& socketPath, const std::string& token, PlatformBackend& backend);

}  // namespace corvane
