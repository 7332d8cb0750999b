/*
 * Compares bind's errno and the existing file's type bits to tell a socket from any other file at
 * the path.
 */
#include "ComputerUseMacOSCore/transport/UnixSocketPathSafety.hpp"

#include <cerrno>

#include <sys/stat.h>

namespace corvane {

bool UnixSocketPathSafety::isSocketMode(uint16_t mode) { return (mode & S_IFMT) == S_IFSOCK; }

bool UnixSocketPathSafety::shouldRejectExistingPathAfterBindFailure(int32_t bindErrno,
                                                                     std::optional<uint16_t> existingMode) {
    // An unknown mode gives false, even for EADDRINUSE.
    return bindErrno == EADDRINUSE && existingMode && !isSocketMode(*existingMode);
}

}  // namespace corvane
