#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ComputerUseMacOS/platform/Platform.hpp"
#include "ComputerUseMacOS/runtime/MainQueue.hpp"
#include "ComputerUseMacOS/transport/SocketListener.hpp"

namespace corvane {

/// The delegate of agent mode: starts the socket listener at launch and ends the process when no connection
/// authenticates within the launch deadline, when no request arrives within the idle deadline, or when the
/// listener cannot start. Every field is used on the main thread only, except that the listener's callbacks
/// run on connection threads.
class AgentRuntime final : public MainQueue::Delegate {
public:
    using Duration = std::chrono::duration<double>;

    static constexpr Duration defaultUnclaimedSessionTimeout{30.0};
    static constexpr Duration defaultIdleTimeout{600.0};

    AgentRuntime(std::string socketPath, std::optional<std::string> token, Platform platform, MainQueue& mainQueue,
                 Duration unclaimedSessionTimeout = defaultUnclaimedSessionTimeout,
                 Duration idleTimeout = defaultIdleTimeout);

    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    /// Main thread: replaces the idle deadline with one a full idle period after the latest request.
    void rescheduleIdleTimeout();

    SocketListener* listener() { return listener_.get(); }

private:
    void schedule(const std::shared_ptr<CancellableWorkItem>& item, Duration delay);
    void noteRequestActivity();
    Duration sinceLastRequest() const;
    void idleDeadlineReached();

    const std::string socketPath_;
    const std::optional<std::string> token_;
    const Platform platform_;
    MainQueue& mainQueue_;
    const Duration unclaimedSessionDelay_;
    const Duration idleDelay_;
    // Requests only record when they happened; the main thread is woken once, to arm the idle deadline, and
    // the deadline re-arms itself for the remaining time when requests came in meanwhile. This keeps a
    // cross-thread wake-up off every request while the deadline still falls one idle period after the last one.
    std::atomic<MainQueue::Clock::rep> lastRequestActivity_{0};
    std::atomic<bool> idleTimeoutArmed_{false};
    std::shared_ptr<CancellableWorkItem> unclaimedSessionTimeout_;
    std::shared_ptr<CancellableWorkItem> idleTimeout_;
    // Last, so that it is destroyed first: its connection threads call back into the fields above.
    std::unique_ptr<SocketListener> listener_;
};

}  // namespace corvane
