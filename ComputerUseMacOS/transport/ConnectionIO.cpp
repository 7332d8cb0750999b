/*
 * Adapts a connected socket to LineReader's byte source for reading and to a send loop for
 * writing; neither function closes the descriptor.
 */
#include "ComputerUseMacOS/transport/ConnectionIO.hpp"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace corvane {

LineReader socketLineReader(int descriptor) {
    return LineReader([descriptor](char* buffer, std::size_t capacity) { return ::read(descriptor, buffer, capacity); });
}

bool writeAll(std::string_view bytes, int descriptor) {
    while (!bytes.empty()) {
        const ssize_t written = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written > 0) {
            // A send may take only part of the bytes, so the rest goes round again.
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace corvane
