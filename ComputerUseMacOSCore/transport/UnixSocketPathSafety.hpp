#pragma once

#include <cstdint>
#include <optional>

namespace corvane {

/// Decides what a failed bind says about the file already at the socket path.
struct UnixSocketPathSafety {
    /// True when the file-type bits of `mode` say socket.
    static bool isSocketMode(uint16_t mode);
    /// True only when bind failed with "address in use" and the file at the path is known and is not a socket:
    /// the path belongs to something the listener must not replace.
    static bool shouldRejectExistingPathAfterBindFailure(int32_t bindErrno, std::optional<uint16_t> existingMode);
};

}  // namespace corvane
