/*
 * Carries JSON requests to the provider over a Unix stream socket, one line out and one line back.
 * The constructor connects and checks the peer's user before returning, so call, the only method
 * that sends the token, cannot run on an unchecked socket. call numbers and writes a request, then
 * readLine collects the answer through buffer_, which keeps bytes past the line end for later. One
 * timeout feeds the send limit, the read deadline and the error texts.
 */
#include "ComputerUseClient/ClientConnection.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ComputerUseMacOSCore/transport/TokenFile.hpp"

namespace corvane::client {
namespace {

// Whole seconds print without a fraction, others with one digit cut off rather than rounded:
// 120000 ms gives "120 s", 1250 ms gives "1.2 s".
std::string secondsText(std::chrono::milliseconds duration) {
    const long long milliseconds = duration.count();
    if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000) + " s";
    return std::to_string(milliseconds / 1000) + "." + std::to_string(milliseconds % 1000 / 100) + " s";
}

}  // namespace

ClientConnection::ClientConnection(const std::string& socketPath, std::string token,
                                   std::chrono::milliseconds timeout)
    : token_(std::move(token)), timeout_(timeout) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, because the last byte must remain the
    // zero that the empty initialisation put there.
    if (socketPath.size() >= sizeof(address.sun_path)) {
        throw ConnectionError("socket path is too long: " + socketPath);
    }
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    descriptor_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor_ < 0) throw ConnectionError(std::string("cannot create a socket: ") + std::strerror(errno));
    // Bounds connect (a listener whose queue is full) and send (one that never reads) alike.
    timeval limit{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(descriptor_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // Saved first, because close may overwrite errno. The descriptor is closed by hand on
        // these paths since the destructor does not run when the constructor throws.
        const int error = errno;
        ::close(descriptor_);
        descriptor_ = -1;
        if (error == ENOENT) {
            throw ConnectionError("no provider socket at " + socketPath + " (is the provider running?)");
        }
        if (error == ECONNREFUSED) {
            throw ConnectionError("the provider at " + socketPath + " refused the connection (it is not running)");
        }
        // A connect that runs into the send limit reports one of these codes, so it is worded as a
        // time-out.
        if (error == EAGAIN || error == EINPROGRESS) throw ConnectionError(noAnswerText("accept the connection"));
        throw ConnectionError("cannot connect to " + socketPath + ": " + std::strerror(error));
    }
    // Must stay before any send: the token travels in each request.
    checkPeer(socketPath);
}

ClientConnection::~ClientConnection() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

// Asks the kernel for the peer's uid, and treats a failed or short reply as unknown. Both refusals
// close the socket before throwing, as the constructor has not finished and the destructor will
// not.
void ClientConnection::checkPeer(const std::string& socketPath) {
    ucred peer{};
    socklen_t length = sizeof peer;
    const bool known = ::getsockopt(descriptor_, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer;
    if (known && PeerTrust::isTrusted(peer.uid, ::getuid())) return;
    ::close(descriptor_);
    descriptor_ = -1;
    if (!known) {
        throw ConnectionError("cannot tell which user listens at " + socketPath + "; the token was not sent");
    }
    throw ConnectionError("the socket " + socketPath + " is served by another user (uid " +
                          std::to_string(peer.uid) + "), not by you or root; the token was not sent");
}

std::string ClientConnection::noAnswerText(const std::string& what) const {
    return "the provider did not " + what + " within " + secondsText(timeout_) +
           "; pass a longer --timeout if it is busy";
}

nlohmann::json ClientConnection::call(const std::string& method, const nlohmann::json& params, std::string* rawLine) {
    // Fixed before sending, so time spent writing the request shortens the wait for the answer.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    nlohmann::json request = {{"id", nextId_++}, {"method", method}, {"params", params}, {"token", token_}};
    // dump escapes line breaks inside strings, so the newline added here is the only one and ends
    // the request.
    std::string line = request.dump() + "\n";
    size_t written = 0;
    while (written < line.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process. send may take only part of the line, hence the loop over written.
        ssize_t n = ::send(descriptor_, line.data() + written, line.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) throw ConnectionError(noAnswerText("take the request"));
        if (n <= 0) throw ConnectionError(std::string("cannot send the request: ") + std::strerror(errno));
        written += static_cast<size_t>(n);
    }
    std::string answer = readLine(deadline);
    // Stored before parsing, so the caller has the raw text even when it is not JSON and the call
    // throws.
    if (rawLine) *rawLine = answer;
    try {
        return nlohmann::json::parse(answer);
    } catch (const nlohmann::json::exception&) {
        throw ConnectionError("the provider answered something that is not JSON");
    }
}

bool ClientConnection::peerHasClosed() const {
    pollfd entry{descriptor_, POLLIN, 0};
    // The zero time-out makes poll return at once. End of stream, unread bytes and a poll error
    // all give a non-zero result, and leftover bytes in buffer_ count as out of step.
    return !buffer_.empty() || ::poll(&entry, 1, 0) != 0;
}

std::string ClientConnection::readLine(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Looks at the buffer before reading, since one read can bring more than one line; the
        // rest stays for the next call.
        if (auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{descriptor_, POLLIN, 0};
        // An expired deadline must not reach poll, where a negative time-out means waiting without
        // limit; it becomes 0 and throws below. Retries recompute the rest from the fixed
        // deadline, so signals do not extend the wait.
        const int ready = remaining.count() > 0 ? ::poll(&entry, 1, static_cast<int>(remaining.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) throw ConnectionError(noAnswerText("answer"));
        char chunk[65536];
        ssize_t n = ::read(descriptor_, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) throw ConnectionError("the provider closed the connection without answering");
        if (n < 0) throw ConnectionError(std::string("cannot read the answer: ") + std::strerror(errno));
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

// With own uid 501, peers 501 and 0 pass and 502 does not.
bool PeerTrust::isTrusted(uid_t peerUid, uid_t ownUid) { return peerUid == ownUid || peerUid == 0; }

// Reports a missing token as ConnectionError, with the text built from the read result, so callers
// handle it like any other connection failure.
std::string readTokenFile(const std::string& path) {
    const TokenFile::Result read = TokenFile::read(path);
    if (!read.token) throw ConnectionError(TokenFile::describe(read, path));
    return *read.token;
}

}  // namespace corvane::client
