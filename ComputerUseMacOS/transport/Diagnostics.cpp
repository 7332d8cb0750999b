#include "ComputerUseMacOS/transport/Diagnostics.hpp"

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace corvane {

void writeDiagnostic(std::string_view line) {
    while (!line.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string systemErrorText(int code) { return std::generic_category().message(code); }

}  // namespace corvane
