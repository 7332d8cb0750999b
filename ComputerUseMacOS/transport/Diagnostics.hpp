#pragma once

#include <string>
#include <string_view>

namespace corvane {

/// Writes one diagnostic line (the text must end in "\n") to standard error in a single write, so that lines of
/// different threads never interleave. A closed standard error loses the line and raises no SIGPIPE.
void writeDiagnostic(std::string_view line);

/// The system's text for a POSIX error code (strerror), safe from any thread.
std::string systemErrorText(int code);

}  // namespace corvane
