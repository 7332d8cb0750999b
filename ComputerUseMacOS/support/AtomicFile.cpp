/*
 * Replaces a file by filling a hidden temporary sibling and renaming it over the target. Each step
 * before the rename that fails removes the temporary file and returns a message with the system's
 * reason.
 */
#include "ComputerUseMacOS/support/AtomicFile.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {
namespace {

std::string failure(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view contents) {
    if (path.empty()) return std::string("the path is empty");
    if (path.back() == '/') return "'" + path + "' names a directory";
    const size_t slash = path.find_last_of('/');
    // "a.txt" gives ".", "/a.txt" gives "/", and "/x/a.txt" gives "/x". Staying in the target's
    // directory matters because rename cannot cross file systems.
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    std::string temporary = (directory == "/" ? "" : directory) + "/." + base + ".XXXXXX";
    // mkostemp overwrites the X's in place, so it needs a writable, null-terminated buffer; the
    // actual name is copied back afterwards.
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return failure("cannot create a temporary file in '" + directory + "'", errno);
    temporary.assign(pattern.data());

    // The error number is passed in by value because close and unlink may overwrite errno.
    auto abandon = [&](const std::string& what, int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return failure(what, error);
    };

    // umask can be read only by setting it, so the old value is put back at once. mkostemp creates
    // the file as 0600; with a mask of 022, fchmod makes it 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) return abandon("cannot set the permissions of '" + temporary + "'", errno);

    size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("cannot write '" + temporary + "'", errno);
        }
        // write may accept fewer bytes than asked, so the loop continues from the first unwritten
        // one. Empty contents skip the loop and give an empty file.
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return abandon("cannot flush '" + temporary + "'", errno);
    if (::close(fd) != 0) {
        // This path does not use abandon, which would close the descriptor a second time.
        const int error = errno;
        ::unlink(temporary.c_str());
        return failure("cannot close '" + temporary + "'", error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failure("cannot replace '" + path + "'", error);
    }
    // The rename is only durable once the directory itself is flushed; the file is in place either way.
    const int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd >= 0) {
        ::fsync(directoryFd);
        ::close(directoryFd);
    }
    return std::nullopt;
}

}  // namespace corvane
