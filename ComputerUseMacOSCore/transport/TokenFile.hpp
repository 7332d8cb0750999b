#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace corvane {

/// Reads the token from a token file for the agent and the client alike. A token is a short secret, so the
/// read is bounded in size and in time: a wrong path (a device, a large file, a FIFO nobody writes to) is
/// refused instead of making the process read or wait without end.
struct TokenFile {
    enum class Problem {
        none,
        cannotOpen,   ///< missing, not permitted, ... (`systemError` says which)
        directory,
        unreadable,   ///< a read failed (`systemError` says why)
        tooLarge,     ///< more than maxBytes
        timedOut,     ///< a pipe or FIFO that delivered no end of file within the deadline
        invalidText,  ///< not valid UTF-8
        blank,        ///< nothing left after trimming
    };

    struct Result {
        std::optional<std::string> token;
        Problem problem = Problem::none;
        int systemError = 0;
    };

    static constexpr std::size_t maxBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds defaultDeadline{2000};

    /// The trimmed token (TokenTrimming) of the file at `path`, or why there is none. Regular files are read
    /// at once; anything else (a pipe, a FIFO, a device) must reach its end of file within `deadline`.
    static Result read(const std::string& path, std::chrono::milliseconds deadline = defaultDeadline);

    /// One sentence for people naming the file and the problem ("the token file /x is a directory").
    static std::string describe(const Result& result, const std::string& path);
};

}  // namespace corvane
