#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane {

/// A block scheduled for later that can be cancelled before it runs. Cancelling is safe from any thread and
/// has no effect once the block has started or was cancelled before.
class CancellableWorkItem {
public:
    explicit CancellableWorkItem(std::function<void()> block) : block_(std::move(block)) {}

    void cancel() { cancelled_.store(true, std::memory_order_release); }
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    /// Runs the block unless the item was cancelled.
    void perform() {
        if (!isCancelled()) block_();
    }

private:
    std::function<void()> block_;
    std::atomic<bool> cancelled_{false};
};

/// The main thread's run loop: tasks posted from any thread run on it one at a time, in the order posted, and
/// delayed work items run once their time has come. It runs an application delegate from launch to
/// termination.
class MainQueue {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void applicationDidFinishLaunching() = 0;
        virtual void applicationWillTerminate() = 0;
    };

    using Clock = std::chrono::steady_clock;

    /// Any thread. Tasks posted once the loop has ended are dropped.
    void post(std::function<void()> task);
    /// Any thread: runs `item` on the loop `delay` from now, unless it is cancelled by then.
    void schedule(std::shared_ptr<CancellableWorkItem> item, Clock::duration delay);
    /// Main thread only: ends the loop once the current task returns; the delegate's
    /// applicationWillTerminate runs, then `run` returns.
    void terminate() { terminating_ = true; }

    /// Calls applicationDidFinishLaunching, runs tasks until `terminate`, calls applicationWillTerminate, and
    /// drops whatever is still pending. Runs once.
    void run(Delegate& delegate);

private:
    struct Timer {
        Clock::time_point deadline;
        uint64_t sequence;
        std::shared_ptr<CancellableWorkItem> item;
    };
    struct LaterFirst {
        bool operator()(const Timer& a, const Timer& b) const {
            return a.deadline != b.deadline ? a.deadline > b.deadline : a.sequence > b.sequence;
        }
    };
    void dropCancelledTimersLocked();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<Timer> timers_;  // a heap ordered by LaterFirst
    std::size_t timersAfterLastSweep_ = 0;
    uint64_t nextSequence_ = 0;
    bool ended_ = false;
    bool terminating_ = false;  // main thread only
};

}  // namespace corvane
