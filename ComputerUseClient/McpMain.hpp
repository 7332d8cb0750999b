#pragma once

#include <string>
#include <vector>

namespace corvane::client::mcp {

/// `computer-use mcp [options]`: serves MCP on standard input and output until the input ends or a
/// termination signal arrives. `arguments` are the words after "mcp". Returns the exit status.
int runMcpServer(const std::vector<std::string>& arguments);

/// The usage text of the subcommand.
std::string mcpHelp();

}  // namespace corvane::client::mcp
