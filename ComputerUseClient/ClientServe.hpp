#pragma once

#include <string>
#include <vector>

namespace corvane::client {

/// `computer-use serve [--scene FILE]`: starts a provider to try by hand. It gets a fresh private directory
/// holding its socket and a fresh token, and this process holds an authenticated session open (answering the
/// launch deadline) and sends a handshake now and then (answering the idle deadline). Prints the variables to
/// export; on Ctrl-C (or SIGTERM, SIGHUP) terminates the provider and removes the directory. Returns the exit
/// status: 0 when stopped by a signal, 2 for arguments it cannot use, 3 when the provider did not come up or
/// ended on its own.
int runServe(const std::vector<std::string>& arguments);

/// The text of `computer-use serve --help`.
std::string serveHelp();

}  // namespace corvane::client
