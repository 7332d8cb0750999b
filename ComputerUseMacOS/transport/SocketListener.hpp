#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/socket.h>

#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/platform/Platform.hpp"
#include "ComputerUseMacOSCore/transport/AgentSessionConnectionID.hpp"
#include "ComputerUseMacOSCore/transport/AgentSessionOwnership.hpp"

namespace corvane {

/// The Unix-domain stream-socket server of agent mode. It binds the socket for the owning user only, accepts
/// connections on a thread of its own and serves every connection on a thread of its own, sharing one Provider
/// under one lock. Nothing here removes a file at the socket path, before binding or after stopping.
class SocketListener {
public:
    using Callback = std::function<void()>;

    /// Creates the provider on `platform`; opens nothing. The callbacks are called on connection threads and
    /// must be safe from any thread: `onSessionClaimed` once, when the first connection authenticates;
    /// `onRequestHandled` before and after every authenticated request; `requestTermination` when a
    /// "terminate" request is accepted (it must only schedule the termination).
    SocketListener(std::string socketPath, std::optional<std::string> token, Platform platform,
                   Callback onSessionClaimed, Callback onRequestHandled, Callback requestTermination);
    /// Stops, then ends the connections still open (their sockets are shut down, so a blocked read or write
    /// returns) and waits for their threads, so nothing outlives the provider.
    ~SocketListener();
    SocketListener(const SocketListener&) = delete;
    SocketListener& operator=(const SocketListener&) = delete;

    /// Binds and starts the accept thread; throws ProviderError and then holds no descriptor and no thread.
    void start();
    /// Creates, binds, restricts (0600) and listens on the socket; throws ProviderError.
    void bindSocket();
    /// Ends the accept loop and closes the listening socket; returns once the accept thread has ended.
    /// Connections already accepted keep being served.
    void stop();

    /// Serves one connected socket until it ends, then closes it. Runs on the connection's own thread.
    void handleConnection(int descriptor, AgentSessionConnectionID connectionID);

    /// The identities of the authenticated connections, and whether any connection ever claimed the process.
    std::vector<AgentSessionConnectionID> authenticatedConnections();
    bool wasClaimed();

    /// The longest socket path in bytes.
    static constexpr std::size_t maxSocketPathLength = 103;
    /// The system's maximum (SOMAXCONN): a burst of agents connecting at once must not meet refusals.
    static constexpr int listenBacklog = SOMAXCONN;
    /// The longest line a connection may send before it has authenticated (a handshake is a few hundred
    /// bytes); past it the connection is closed, so that nobody without the token can make the agent hold
    /// memory. Authenticated lines have no limit.
    static constexpr std::size_t maxUnauthenticatedLineBytes = 64 * 1024;

private:
    void acceptLoop();
    void closeConnection(int descriptor, AgentSessionConnectionID connectionID);
    void connectionThreadEnded();

    const std::string socketPath_;
    const std::optional<std::string> token_;
    const Callback onSessionClaimed_;
    const Callback onRequestHandled_;
    const Callback requestTermination_;
    Provider provider_;
    std::mutex providerLock_;
    std::mutex sessionLock_;
    AgentSessionOwnership sessionOwnership_;
    uint64_t lastConnectionID_ = 0;
    int socketFd_ = -1;
    std::atomic<bool> isStopped_{false};
    std::thread acceptThread_;
    // Wakes the accept thread from its back-off when the listener stops.
    std::mutex stopLock_;
    std::condition_variable stopped_;

    // Connections being served, so that destruction can end them; guards the descriptors against reuse
    // between a connection closing its socket and destruction shutting it down.
    std::mutex connectionsLock_;
    std::condition_variable connectionsDone_;
    std::unordered_map<uint64_t, int> liveConnections_;
    std::size_t runningConnectionThreads_ = 0;
};

}  // namespace corvane
