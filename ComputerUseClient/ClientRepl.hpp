#pragma once

#include <functional>

#include "ComputerUseClient/ClientCommand.hpp"

namespace corvane::client {

/// Reads one command per line until end of input, "quit", "exit" or "terminate", and runs each through `run`
/// (which returns an exit status). On a terminal, lines are edited and kept in a history for the session;
/// otherwise they are read as they come. Returns the status of the last command.
int runRepl(const std::function<int(const Invocation&)>& run);

}  // namespace corvane::client
