#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ComputerUseMacOSCore/transport/SerialQueue.hpp"

namespace corvane {

/// Watches one connected socket for the peer hanging up (end of stream or error), independently of the thread
/// that reads from it, and reports it at most once, never after `cancel`. Incoming data never wakes it. It
/// never reads from or closes the watched socket; it owns only its kernel event queue and the wake-up that
/// `cancel` triggers.
///
/// Construction throws std::system_error (generic category) with the POSIX code: EBADF for a negative
/// descriptor, or the code of the failing system call. A failed construction leaves no descriptor open.
class AuthenticatedConnectionHangupMonitor {
public:
    /// One interest to add to the event queue: the descriptor, the epoll event mask, and a tag that identifies
    /// it when it fires.
    struct EventRegistration {
        int descriptor;
        uint32_t events;
        uint64_t tag;
    };
    /// Registers every change on the event queue; returns the POSIX error code of a failure, none on success.
    using RegisterEvents = std::function<std::optional<int>(int eventQueueDescriptor,
                                                            const std::vector<EventRegistration>& changes)>;
    /// Closes one of the monitor's own descriptors (the event queue and the wake-up); close(2) by default.
    using CloseDescriptor = std::function<int(int descriptor)>;
    using Callback = std::function<void()>;

    static constexpr uint64_t watchedSocketTag = 0;
    static constexpr uint64_t cancelWakeUpTag = 1;

    AuthenticatedConnectionHangupMonitor(int fileDescriptor, std::shared_ptr<SerialQueue> queue,
                                         RegisterEvents registerEvents, CloseDescriptor closeDescriptor,
                                         Callback onEvent, Callback onHangup);
    /// Registers with epoll and closes with close(2). `onEvent` is called for every event received, `onHangup`
    /// once when the hang-up is seen; both on `queue`.
    AuthenticatedConnectionHangupMonitor(int fileDescriptor, std::shared_ptr<SerialQueue> queue, Callback onHangup,
                                         Callback onEvent = [] {});
    /// Cancels.
    ~AuthenticatedConnectionHangupMonitor();
    AuthenticatedConnectionHangupMonitor(const AuthenticatedConnectionHangupMonitor&) = delete;
    AuthenticatedConnectionHangupMonitor& operator=(const AuthenticatedConnectionHangupMonitor&) = delete;

    /// Begins watching on the queue; does nothing once started, cancelled or finished. Throws std::system_error
    /// when the queue's thread cannot start, and stays unstarted (cancel then closes everything at once).
    void start();
    /// Stops watching; safe at any time, more than once, and before `start`. A started wait ends through the
    /// wake-up and closes the event queue itself; an unstarted monitor closes it at once.
    void cancel();

    /// The default registration: epoll_ctl(EPOLL_CTL_ADD) for every change.
    static std::optional<int> registerWithEpoll(int eventQueueDescriptor, const std::vector<EventRegistration>& changes);

private:
    struct State;
    static void waitForHangup(const std::shared_ptr<State>& state);

    std::shared_ptr<SerialQueue> eventQueue_;
    std::shared_ptr<State> state_;
};

}  // namespace corvane
