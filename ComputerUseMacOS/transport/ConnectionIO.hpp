#pragma once

#include <string_view>

#include "ComputerUseMacOSCore/transport/LineReader.hpp"

namespace corvane {

/// Reads the request lines of one connected socket (see LineReader for the framing rules).
LineReader socketLineReader(int descriptor);

/// Writes every byte to a connected socket, retrying interrupted writes. False when a write fails or writes
/// nothing; true at once for empty bytes. A peer that has gone makes it fail, never raises SIGPIPE.
bool writeAll(std::string_view bytes, int descriptor);

}  // namespace corvane
