#include "ComputerUseMacOS/transport/SocketListener.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "ComputerUseMacOS/protocol/Request.hpp"
#include "ComputerUseMacOS/protocol/Response.hpp"
#include "ComputerUseMacOS/transport/ConnectionIO.hpp"
#include "ComputerUseMacOS/transport/Diagnostics.hpp"
#include "ComputerUseMacOS/transport/RequestHandling.hpp"
#include "ComputerUseMacOSCore/transport/AgentConnectionRequestLoop.hpp"
#include "ComputerUseMacOSCore/transport/AgentSessionAuthentication.hpp"
#include "ComputerUseMacOSCore/transport/AuthenticatedConnectionHangupMonitor.hpp"
#include "ComputerUseMacOSCore/transport/PeerCredentialTrust.hpp"
#include "ComputerUseMacOSCore/transport/UnixSocketPathSafety.hpp"

namespace corvane {
namespace {

constexpr const char* ownerHangupQueueLabel = "com.corvane.computer-use-macos.computer-use.owner-hangup";

/// Whether the connected peer runs as the same user as this process.
bool peerIsAuthorized(int descriptor) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials)) {
        return false;
    }
    return PeerCredentialTrust::isAuthorized(credentials.uid, getuid());
}

/// Whether the peer has closed the connection altogether (not merely shut down its writing side, which still
/// wants every answer): a request it left queued has nobody to act for.
bool peerHasClosed(int descriptor) {
    pollfd entry{descriptor, 0, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0;
}

/// Errors by which accept says that the process or the system is out of descriptors or memory: retrying at
/// once cannot succeed, and would spin.
bool isResourceShortage(int acceptErrno) {
    return acceptErrno == EMFILE || acceptErrno == ENFILE || acceptErrno == ENOBUFS || acceptErrno == ENOMEM;
}

constexpr std::chrono::milliseconds firstAcceptBackoff{5};
constexpr std::chrono::milliseconds longestAcceptBackoff{100};

}  // namespace

SocketListener::SocketListener(std::string socketPath, std::optional<std::string> token, Platform platform,
                               Callback onSessionClaimed, Callback onRequestHandled, Callback requestTermination)
    : socketPath_(std::move(socketPath)),
      token_(std::move(token)),
      onSessionClaimed_(std::move(onSessionClaimed)),
      onRequestHandled_(std::move(onRequestHandled)),
      requestTermination_(std::move(requestTermination)),
      provider_(platform) {}

SocketListener::~SocketListener() {
    stop();
    std::unique_lock lock(connectionsLock_);
    for (const auto& [id, descriptor] : liveConnections_) shutdown(descriptor, SHUT_RDWR);
    connectionsDone_.wait(lock, [this] { return runningConnectionThreads_ == 0; });
}

void SocketListener::start() {
    bindSocket();
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void SocketListener::bindSocket() {
    socketFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketFd_ < 0) {
        socketFd_ = -1;
        throw ProviderError::coded("accessibility_error", "failed to create computer-use socket");
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath_.size() > maxSocketPathLength) {
        close(socketFd_);
        socketFd_ = -1;
        throw ProviderError::coded("invalid_argument", "computer-use socket path is too long");
    }
    std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());

    // The socket file is created without any access for group and others, so that no other user can connect
    // even in the moment between bind and chmod.
    const mode_t previousMask = umask(0177);
    const int bound = bind(socketFd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int bindErrno = errno;
    umask(previousMask);
    if (bound != 0) {
        close(socketFd_);
        socketFd_ = -1;
        struct stat existing {};
        if (lstat(socketPath_.c_str(), &existing) == 0 &&
            UnixSocketPathSafety::shouldRejectExistingPathAfterBindFailure(bindErrno,
                                                                           static_cast<uint16_t>(existing.st_mode))) {
            throw ProviderError::coded("invalid_argument",
                                       "refusing to replace non-socket file at computer-use socket path");
        }
        throw ProviderError::coded("accessibility_error",
                                   "failed to bind computer-use socket: " + systemErrorText(bindErrno));
    }
    chmod(socketPath_.c_str(), S_IRUSR | S_IWUSR);
    if (listen(socketFd_, listenBacklog) != 0) {
        const std::string reason = systemErrorText(errno);
        close(socketFd_);
        socketFd_ = -1;
        throw ProviderError::coded("accessibility_error", "failed to listen on computer-use socket: " + reason);
    }
}

void SocketListener::stop() {
    isStopped_ = true;
    {
        // Taken so that an accept thread between checking the flag and waiting cannot miss the wake-up.
        std::lock_guard lock(stopLock_);
    }
    stopped_.notify_all();
    if (socketFd_ < 0) return;
    // Shutting the listening socket down makes a blocked accept return at once; it is closed only after the
    // accept thread has ended, so the thread never accepts on a reused descriptor number.
    shutdown(socketFd_, SHUT_RDWR);
    if (acceptThread_.joinable() && acceptThread_.get_id() != std::this_thread::get_id()) acceptThread_.join();
    close(socketFd_);
    socketFd_ = -1;
}

void SocketListener::acceptLoop() {
    const int listening = socketFd_;
    // A failure is said once per episode (until accepting works again), not once per attempt.
    int reportedAcceptErrno = 0;
    bool reportedThreadFailure = false;
    std::chrono::milliseconds backoff = firstAcceptBackoff;
    while (!isStopped_) {
        const int descriptor = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0) {
            const int acceptErrno = errno;
            if (isStopped_) break;
            if (acceptErrno != reportedAcceptErrno) {
                writeDiagnostic("computer-use socket accept failed: " + systemErrorText(acceptErrno) + "\n");
                reportedAcceptErrno = acceptErrno;
            }
            if (isResourceShortage(acceptErrno)) {
                // The pending connection stays queued; wait for descriptors to come free, briefly enough to
                // recover at once.
                std::unique_lock lock(stopLock_);
                stopped_.wait_for(lock, backoff, [this] { return isStopped_.load(); });
                backoff = std::min(backoff * 2, longestAcceptBackoff);
            }
            continue;
        }
        reportedAcceptErrno = 0;
        backoff = firstAcceptBackoff;
        AgentSessionConnectionID connectionID;
        {
            std::unique_lock lock(sessionLock_);
            if (lastConnectionID_ == std::numeric_limits<uint64_t>::max()) {
                lock.unlock();
                writeDiagnostic("computer-use socket exhausted connection identities\n");
                close(descriptor);
                continue;
            }
            connectionID = AgentSessionConnectionID{++lastConnectionID_};
        }
        {
            std::lock_guard lock(connectionsLock_);
            liveConnections_.emplace(connectionID.rawValue, descriptor);
            ++runningConnectionThreads_;
        }
        try {
            std::thread([this, descriptor, connectionID] {
                handleConnection(descriptor, connectionID);
                connectionThreadEnded();
            }).detach();
            reportedThreadFailure = false;
        } catch (const std::exception& error) {
            // At the process's thread limit: this one connection is refused, the others are served on.
            if (!reportedThreadFailure) {
                writeDiagnostic(std::string("computer-use socket refused a connection: cannot start its thread: ") +
                                error.what() + "\n");
                reportedThreadFailure = true;
            }
            closeConnection(descriptor, connectionID);
            connectionThreadEnded();
        }
    }
}

void SocketListener::connectionThreadEnded() {
    std::lock_guard lock(connectionsLock_);
    --runningConnectionThreads_;
    connectionsDone_.notify_all();
}

void SocketListener::closeConnection(int descriptor, AgentSessionConnectionID connectionID) {
    std::lock_guard lock(connectionsLock_);
    liveConnections_.erase(connectionID.rawValue);
    close(descriptor);
}

void SocketListener::handleConnection(int descriptor, AgentSessionConnectionID connectionID) {
    const bool authorizedPeer = peerIsAuthorized(descriptor);
    bool authenticated = false;
    std::unique_ptr<AuthenticatedConnectionHangupMonitor> monitor;
    LineReader reader = socketLineReader(descriptor);
    reader.setLineLimit(maxUnauthenticatedLineBytes);

    auto handle = [&](const std::string& line) {
        // Only a request that waited behind others, or has others behind it, is asked about: one read on its own
        // (the usual request and answer) has just arrived, and the system call would cost it a tenth.
        if (reader.lastLineWasPipelined() && peerHasClosed(descriptor)) return false;
        const std::optional<Request> request = Request::decode(line);
        if (!request) return true;
        if (authenticated) {
            onRequestHandled_();
        } else if (isAuthenticatedAgentSession(token_, request->token, authorizedPeer)) {
            try {
                monitor = std::make_unique<AuthenticatedConnectionHangupMonitor>(
                    descriptor, std::make_shared<SerialQueue>(ownerHangupQueueLabel), [this, connectionID] {
                        std::lock_guard lock(sessionLock_);
                        sessionOwnership_.disconnect(connectionID);
                    });
                // Started before registering: a monitor whose thread cannot start must not leave a claim behind.
                monitor->start();
            } catch (const std::exception& error) {
                writeDiagnostic(std::string("computer-use owner monitor failed: ") + error.what() + "\n");
                return false;
            }
            AgentSessionRegistration registration;
            {
                std::lock_guard lock(sessionLock_);
                registration = sessionOwnership_.registerConnection(connectionID, true);
            }
            if (registration == AgentSessionRegistration::rejected) {
                monitor->cancel();
                return false;
            }
            if (registration == AgentSessionRegistration::claimed) onSessionClaimed_();
            authenticated = true;
            reader.setLineLimit(0);
            onRequestHandled_();
        }
        // Termination is scheduled only once the "terminate" response has left: the main thread ends the
        // process as soon as it runs, and would otherwise race this thread's write.
        bool terminationRequested = false;
        std::optional<std::string> encoded = encodedFixedAnswer(provider_, *request, token_, authorizedPeer);
        if (!encoded) {
            encoded = encodeResponse(handleRequest(provider_, providerLock_, *request, token_, authorizedPeer,
                                                   [&terminationRequested] { terminationRequested = true; }));
        }
        if (encoded) {
            // One write per response: the line and its newline leave together.
            encoded->push_back('\n');
            writeAll(*encoded, descriptor);
        }
        if (terminationRequested) requestTermination_();
        if (authenticated) onRequestHandled_();
        return true;
    };
    AgentConnectionRequestLoop::run([&reader] { return reader.readLine(); }, handle);

    monitor.reset();
    if (authenticated) {
        std::lock_guard lock(sessionLock_);
        sessionOwnership_.disconnect(connectionID);
    }
    closeConnection(descriptor, connectionID);
}

std::vector<AgentSessionConnectionID> SocketListener::authenticatedConnections() {
    std::lock_guard lock(sessionLock_);
    return {sessionOwnership_.authenticatedConnections.begin(), sessionOwnership_.authenticatedConnections.end()};
}

bool SocketListener::wasClaimed() {
    std::lock_guard lock(sessionLock_);
    return sessionOwnership_.wasClaimed;
}

}  // namespace corvane
