/*
 * Waits on an epoll instance for a connected socket's peer to hang up and runs a callback on the
 * serial queue when it does. The constructor opens the epoll instance and an eventfd and registers
 * the eventfd and the socket; start queues one blocking wait, and cancel writes the eventfd to end
 * it. They share one State, whose flags change under stateLock once the wait can run. The
 * descriptors are closed by the wait once it has started, otherwise by cancel or the failing
 * constructor.
 */
#include "ComputerUseMacOSCore/transport/AuthenticatedConnectionHangupMonitor.hpp"

#include <cerrno>
#include <system_error>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace corvane {
namespace {

// Falls back to EIO so that a failure is never thrown with code 0, which std::system_error would
// describe as success.
int errnoOrIO() { return errno != 0 ? errno : EIO; }

[[noreturn]] void throwPOSIX(int code) { throw std::system_error(code, std::generic_category()); }

// End of stream and errors only: without EPOLLIN, arriving data never wakes the wait.
constexpr uint32_t hangupEvents = EPOLLRDHUP | EPOLLHUP | EPOLLERR;

}  // namespace

struct AuthenticatedConnectionHangupMonitor::State {
    CloseDescriptor closeDescriptor;
    Callback onEvent;
    Callback onHangup;
    int eventQueueDescriptor = -1;
    int wakeUpDescriptor = -1;

    std::mutex stateLock;
    bool isCancelled = false;
    bool didReportHangup = false;
    bool isFinished = false;
    bool isStarted = false;

    /// Closes both descriptors; the caller holds stateLock.
    void finishLocked() {
        // Set in the same locked section as the closing, so cancel cannot write to a descriptor
        // number that has been closed and perhaps reused.
        isFinished = true;
        closeDescriptor(eventQueueDescriptor);
        closeDescriptor(wakeUpDescriptor);
    }
};

AuthenticatedConnectionHangupMonitor::AuthenticatedConnectionHangupMonitor(
    int fileDescriptor, std::shared_ptr<SerialQueue> queue, RegisterEvents registerEvents,
    CloseDescriptor closeDescriptor, Callback onEvent, Callback onHangup)
    : eventQueue_(std::move(queue)), state_(std::make_shared<State>()) {
    State& state = *state_;
    state.closeDescriptor = std::move(closeDescriptor);
    state.onEvent = std::move(onEvent);
    state.onHangup = std::move(onHangup);

    const int eventQueueDescriptor = epoll_create1(EPOLL_CLOEXEC);
    if (eventQueueDescriptor < 0) throwPOSIX(errnoOrIO());
    if (fileDescriptor < 0) {
        state.closeDescriptor(eventQueueDescriptor);
        throwPOSIX(EBADF);
    }
    const int wakeUpDescriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeUpDescriptor < 0) {
        // Saved first, because closing the event queue may overwrite errno.
        const int code = errnoOrIO();
        state.closeDescriptor(eventQueueDescriptor);
        throwPOSIX(code);
    }
    state.eventQueueDescriptor = eventQueueDescriptor;
    state.wakeUpDescriptor = wakeUpDescriptor;

    // The socket is edge-triggered, the eventfd level-triggered. Nothing reads the eventfd's
    // counter, so one write by cancel keeps it readable and is seen even if no wait was in
    // progress at that moment.
    const std::vector<EventRegistration> changes = {
        {fileDescriptor, hangupEvents | EPOLLET, watchedSocketTag},
        {wakeUpDescriptor, EPOLLIN, cancelWakeUpTag},
    };
    if (std::optional<int> failure = registerEvents(eventQueueDescriptor, changes)) {
        // A constructor that throws gets no destructor call, so both descriptors must be closed
        // here.
        std::lock_guard lock(state.stateLock);
        state.finishLocked();
        throwPOSIX(*failure);
    }
}

// The two callbacks have the same type but the opposite order in the other constructor, so the
// compiler would not notice a swap.
AuthenticatedConnectionHangupMonitor::AuthenticatedConnectionHangupMonitor(int fileDescriptor,
                                                                           std::shared_ptr<SerialQueue> queue,
                                                                           Callback onHangup, Callback onEvent)
    : AuthenticatedConnectionHangupMonitor(fileDescriptor, std::move(queue), registerWithEpoll, ::close,
                                           std::move(onEvent), std::move(onHangup)) {}

AuthenticatedConnectionHangupMonitor::~AuthenticatedConnectionHangupMonitor() { cancel(); }

std::optional<int> AuthenticatedConnectionHangupMonitor::registerWithEpoll(
    int eventQueueDescriptor, const std::vector<EventRegistration>& changes) {
    for (const EventRegistration& change : changes) {
        epoll_event event{};
        event.events = change.events;
        event.data.u64 = change.tag;
        if (epoll_ctl(eventQueueDescriptor, EPOLL_CTL_ADD, change.descriptor, &event) != 0) return errnoOrIO();
    }
    return std::nullopt;
}

void AuthenticatedConnectionHangupMonitor::start() {
    {
        std::lock_guard lock(state_->stateLock);
        if (state_->isStarted || state_->isCancelled || state_->isFinished) return;
        // Set before the task is queued: a cancel arriving in between then writes the wake-up
        // instead of closing descriptors the wait is about to use.
        state_->isStarted = true;
    }
    // The wait holds the state, not the monitor: it may outlive the monitor by the moment the wake-up takes.
    try {
        eventQueue_->async([state = state_] { waitForHangup(state); });
    } catch (...) {
        std::lock_guard lock(state_->stateLock);
        // With no wait to close the descriptors, a later cancel must take its unstarted branch and
        // do it.
        state_->isStarted = false;
        throw;
    }
}

void AuthenticatedConnectionHangupMonitor::cancel() {
    std::lock_guard lock(state_->stateLock);
    if (state_->isFinished) return;
    state_->isCancelled = true;
    if (state_->isStarted) {
        eventfd_write(state_->wakeUpDescriptor, 1);
    } else {
        state_->finishLocked();
    }
}

void AuthenticatedConnectionHangupMonitor::waitForHangup(const std::shared_ptr<State>& state) {
    while (true) {
        epoll_event event{};
        // Takes one event per call, so a hang-up and a cancel that are both pending arrive in
        // separate rounds, in either order.
        const int count = epoll_wait(state->eventQueueDescriptor, &event, 1, -1);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        state->onEvent();
        if (event.data.u64 == cancelWakeUpTag) break;
        if ((event.events & hangupEvents) == 0) continue;
        std::unique_lock lock(state->stateLock);
        // Covers the round in which the hang-up is delivered ahead of a wake-up already written:
        // isCancelled then suppresses the report.
        if (state->isCancelled || state->didReportHangup) break;
        state->didReportHangup = true;
        // Unlocked so that the callback may call cancel, which takes the same non-recursive mutex.
        lock.unlock();
        state->onHangup();
        break;
    }
    // Each way out of the loop ends here, so the descriptors are closed only when epoll_wait no
    // longer uses them.
    std::lock_guard lock(state->stateLock);
    state->finishLocked();
}

}  // namespace corvane
