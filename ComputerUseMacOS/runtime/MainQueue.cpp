/*
 * Implements a single-threaded loop fed from other threads through a mutex and a condition
 * variable. Posted tasks wait in a FIFO queue and delayed items in a heap with the earliest
 * deadline in front. The loop picks one piece of work under the lock and runs it unlocked.
 */
#include "ComputerUseMacOS/runtime/MainQueue.hpp"

#include <algorithm>

namespace corvane {

void MainQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void MainQueue::schedule(std::shared_ptr<CancellableWorkItem> item, Clock::duration delay) {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        // The sequence number breaks ties, so items with equal deadlines run in the order they
        // were scheduled.
        timers_.push_back(Timer{Clock::now() + delay, nextSequence_++, std::move(item)});
        std::push_heap(timers_.begin(), timers_.end(), LaterFirst{});
        // A deadline that is re-armed on every request leaves a cancelled item behind each time; sweeping them
        // whenever the heap has doubled keeps it as small as the live items, at constant cost per insertion.
        if (timers_.size() > 64 && timers_.size() > 2 * timersAfterLastSweep_) dropCancelledTimersLocked();
    }
    wake_.notify_one();
}

void MainQueue::dropCancelledTimersLocked() {
    std::erase_if(timers_, [](const Timer& timer) { return timer.item->isCancelled(); });
    // Erasing from the middle breaks the heap order, so it is rebuilt.
    std::make_heap(timers_.begin(), timers_.end(), LaterFirst{});
    timersAfterLastSweep_ = timers_.size();
}

void MainQueue::run(Delegate& delegate) {
    // Called without the lock, since the delegate may call post or schedule, which take the same
    // non-recursive mutex.
    delegate.applicationDidFinishLaunching();
    std::unique_lock lock(mutex_);
    while (!terminating_) {
        std::function<void()> task;
        std::shared_ptr<CancellableWorkItem> due;
        // Posted tasks go ahead of timers, even overdue ones.
        if (!tasks_.empty()) {
            task = std::move(tasks_.front());
            tasks_.pop_front();
        } else if (!timers_.empty() && timers_.front().item->isCancelled()) {
            // pop_heap moves the earliest timer to the back, where it can be removed.
            std::pop_heap(timers_.begin(), timers_.end(), LaterFirst{});
            timers_.pop_back();
            continue;
        } else if (!timers_.empty() && timers_.front().deadline <= Clock::now()) {
            std::pop_heap(timers_.begin(), timers_.end(), LaterFirst{});
            due = std::move(timers_.back().item);
            timers_.pop_back();
        } else if (!timers_.empty()) {
            // Waking proves nothing by itself: an earlier timer, a task or a spurious wake-up may
            // be the cause, so the loop looks again.
            wake_.wait_until(lock, timers_.front().deadline);
            continue;
        } else {
            wake_.wait(lock);
            continue;
        }
        lock.unlock();
        if (task) task();
        if (due) due->perform();
        lock.lock();
    }
    lock.unlock();
    delegate.applicationWillTerminate();
    lock.lock();
    // Set after the delegate's shutdown, so work posted during it is accepted but cleared below
    // without running.
    ended_ = true;
    tasks_.clear();
    timers_.clear();
}

}  // namespace corvane
