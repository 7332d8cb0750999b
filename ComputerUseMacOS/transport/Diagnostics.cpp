#include "ComputerUseMacOS/transport/Diagnostics.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <system_error>

#include <pthread.h>
#include <unistd.h>

namespace corvane {

void writeDiagnostic(std::string_view line) {
    // A standard error whose reader has gone must not end the process with SIGPIPE. The signal is blocked for
    // this thread only, around this write only (ignoring it process-wide would pass SIG_IGN on to the programs
    // the provider starts), and a SIGPIPE the write raised is taken back before the mask is restored.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

    bool brokenPipe = false;
    while (!line.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EPIPE) brokenPipe = true;
        if (written <= 0) break;
        line.remove_prefix(static_cast<std::size_t>(written));
    }
    if (brokenPipe && !alreadyPending) {
        const timespec noWait{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

std::string systemErrorText(int code) { return std::generic_category().message(code); }

}  // namespace corvane
