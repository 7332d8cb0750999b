/*
 * Loads a small text file and returns either its trimmed content or the reason there is none. read
 * opens the path, turns directories away, lets readBytes collect the content within the size and
 * time limits, then checks the encoding and trims. describe later turns the same Result into a
 * sentence, using the saved errno where a system call failed.
 */
#include "ComputerUseMacOSCore/transport/TokenFile.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ComputerUseMacOSCore/transport/LineReader.hpp"  // isValidUTF8
#include "ComputerUseMacOSCore/transport/TokenTrimming.hpp"

namespace corvane {
namespace {

using Problem = TokenFile::Problem;

TokenFile::Result failure(Problem problem, int systemError = 0) { return {std::nullopt, problem, systemError}; }

/// The file's bytes, or why they could not be had. `descriptor` was opened non-blocking.
TokenFile::Result readBytes(int descriptor, bool regular, std::chrono::milliseconds deadline, std::string& bytes) {
    // Fixed once, so that repeated waits share one deadline instead of each starting a new one.
    const auto giveUpAt = std::chrono::steady_clock::now() + deadline;
    // A FIFO that no writer has opened yet reads as end of file at once; only after poll has reported it
    // readable or hung up does an empty read mean the end.
    bool endIsReal = regular;
    char buffer[4096];
    while (true) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count > 0) {
            bytes.append(buffer, static_cast<std::size_t>(count));
            // Exactly 65536 bytes pass and 65537 are refused. Checking after each block keeps an
            // endless device from filling memory.
            if (bytes.size() > TokenFile::maxBytes) return failure(Problem::tooLarge);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        // EAGAIN means that a writer exists but has sent nothing yet, so it goes on to the wait
        // below.
        if (count < 0 && errno != EAGAIN) return failure(Problem::unreadable, errno);
        // Bytes already received prove there was a writer, so an empty read after them is the real
        // end. The empty Result stands for success; the content is in `bytes`.
        if (count == 0 && (endIsReal || !bytes.empty())) return {};
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            giveUpAt - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) return failure(Problem::timedOut);
        pollfd entry{descriptor, POLLIN, 0};
        // The cap keeps the timeout within int. A 90 s deadline waits up to 60000 ms, then goes
        // round the loop for the rest.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(remaining.count(), 60'000)));
        if (ready < 0 && errno != EINTR) return failure(Problem::unreadable, errno);
        // After a timeout or a signal the flag stays as it was, and the loop reads once more
        // before it checks the deadline.
        if (ready > 0) endIsReal = true;
    }
}

}  // namespace

TokenFile::Result TokenFile::read(const std::string& path, std::chrono::milliseconds deadline) {
    // Non-blocking, so that opening a FIFO without a writer cannot wait forever.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return failure(Problem::cannotOpen, errno);
    struct stat info {};
    Result result;
    std::string bytes;
    if (::fstat(descriptor, &info) != 0) {
        result = failure(Problem::unreadable, errno);
    } else if (S_ISDIR(info.st_mode)) {
        result = failure(Problem::directory);
    } else {
        result = readBytes(descriptor, S_ISREG(info.st_mode), deadline, bytes);
    }
    ::close(descriptor);
    // Any errno was copied into the result before the close, which could have changed it.
    if (result.problem != Problem::none) return result;
    // TokenTrimming::token returns nothing for invalid and for blank text alike; testing first
    // keeps the two problems apart.
    if (!isValidUTF8(bytes)) return failure(Problem::invalidText);
    result.token = TokenTrimming::token(bytes);
    if (!result.token) return failure(Problem::blank);
    return result;
}

std::string TokenFile::describe(const Result& result, const std::string& path) {
    const std::string file = "the token file " + path;
    const std::string reason = std::generic_category().message(result.systemError);
    switch (result.problem) {
    case Problem::none:
        return file + " holds a token";
    case Problem::cannotOpen:
        if (result.systemError == ENOENT) return file + " does not exist";
        return "cannot open " + file + ": " + reason;
    case Problem::directory:
        return file + " is a directory";
    case Problem::unreadable:
        return "cannot read " + file + ": " + reason;
    case Problem::tooLarge:
        return file + " is larger than " + std::to_string(maxBytes / 1024) + " KiB; a token is a short secret";
    case Problem::timedOut:
        return file + " delivered no complete token within " +
               std::to_string(defaultDeadline.count() / 1000) + " s (a pipe or FIFO nobody writes to?)";
    case Problem::invalidText:
        return file + " is not UTF-8 text";
    case Problem::blank:
        return file + " is empty";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return file + " holds no token";
}

}  // namespace corvane
