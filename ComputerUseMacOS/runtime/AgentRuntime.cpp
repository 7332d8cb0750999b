/*
 * Runs the agent's lifetime on the main queue: it starts the socket listener and holds two
 * deadlines, one for a first session and one for idleness. Connection threads touch just an atomic
 * timestamp, an atomic flag and a cancellable item, and post anything else to the main queue.
 * Reaching either deadline terminates the queue, whose shutdown call then cancels the timers and
 * stops the listener.
 */
#include "ComputerUseMacOS/runtime/AgentRuntime.hpp"

#include <exception>

#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "ComputerUseMacOS/transport/Diagnostics.hpp"

namespace corvane {

AgentRuntime::AgentRuntime(std::string socketPath, std::optional<std::string> token, Platform platform,
                           MainQueue& mainQueue, Duration unclaimedSessionTimeout, Duration idleTimeout)
    : socketPath_(std::move(socketPath)),
      token_(std::move(token)),
      platform_(platform),
      mainQueue_(mainQueue),
      unclaimedSessionDelay_(unclaimedSessionTimeout),
      idleDelay_(idleTimeout) {}

void AgentRuntime::schedule(const std::shared_ptr<CancellableWorkItem>& item, Duration delay) {
    mainQueue_.schedule(item, std::chrono::duration_cast<MainQueue::Clock::duration>(delay));
}

void AgentRuntime::applicationDidFinishLaunching() {
    auto unclaimed = std::make_shared<CancellableWorkItem>([this] {
        writeDiagnostic("computer-use agent received no authenticated session before its deadline\n");
        mainQueue_.terminate();
    });
    unclaimedSessionTimeout_ = unclaimed;

    // The first callback owns a share of the work item, so it can cancel it without reading the
    // main thread's field. The last one posts because terminate may be called on the main thread
    // only.
    auto listener = std::make_unique<SocketListener>(
        socketPath_, token_, platform_, [unclaimed] { unclaimed->cancel(); },
        [this] { noteRequestActivity(); },
        [this] { mainQueue_.post([this] { mainQueue_.terminate(); }); });
    try {
        listener->start();
    } catch (const ProviderError& error) {
        writeDiagnostic("failed to start computer-use socket: " + error.description() + "\n");
        mainQueue_.terminate();
        // The queue has not entered its loop yet, so terminating here makes it go straight to
        // shutdown, with listener_ still null.
        return;
    } catch (const std::exception& error) {
        writeDiagnostic(std::string("failed to start computer-use socket: ") + error.what() + "\n");
        mainQueue_.terminate();
        return;
    }
    listener_ = std::move(listener);
    // If a session was already claimed while the listener started, the item is cancelled by now
    // and the queue discards it.
    schedule(unclaimed, unclaimedSessionDelay_);
}

void AgentRuntime::noteRequestActivity() {
    // The time is stored before the flag is raised, so the posted task never computes a deadline
    // from the initial zero.
    lastRequestActivity_.store(MainQueue::Clock::now().time_since_epoch().count(), std::memory_order_release);
    if (!idleTimeoutArmed_.exchange(true)) mainQueue_.post([this] { rescheduleIdleTimeout(); });
}

AgentRuntime::Duration AgentRuntime::sinceLastRequest() const {
    const MainQueue::Clock::time_point lastRequest(
        MainQueue::Clock::duration(lastRequestActivity_.load(std::memory_order_acquire)));
    return MainQueue::Clock::now() - lastRequest;
}

void AgentRuntime::rescheduleIdleTimeout() {
    if (idleTimeout_) idleTimeout_->cancel();
    idleTimeout_ = std::make_shared<CancellableWorkItem>([this] { idleDeadlineReached(); });
    // Time already passed since the request is subtracted, so a delay in reaching the main thread
    // does not lengthen the idle period.
    schedule(idleTimeout_, idleDelay_ - sinceLastRequest());
}

void AgentRuntime::idleDeadlineReached() {
    // With a 600-second period and requests at 0 and 400, the deadline at 600 finds 200 seconds
    // elapsed and re-arms for the remaining 400, ending at 1000.
    if (sinceLastRequest() < idleDelay_) {
        rescheduleIdleTimeout();
        return;
    }
    writeDiagnostic("computer-use agent received no request for " +
                    std::to_string(static_cast<long long>(idleDelay_.count())) + " seconds\n");
    mainQueue_.terminate();
}

void AgentRuntime::applicationWillTerminate() {
    if (unclaimedSessionTimeout_) unclaimedSessionTimeout_->cancel();
    if (idleTimeout_) idleTimeout_->cancel();
    if (listener_) listener_->stop();
}

}  // namespace corvane
