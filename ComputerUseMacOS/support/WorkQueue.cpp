/*
 * Worker threads take closures from one mutex-guarded deque in submission order and run them
 * outside the lock. Raising the stop flag under that lock and waking every worker lets the
 * destructor join them once the deque is drained.
 */
#include "ComputerUseMacOS/support/WorkQueue.hpp"

#include <utility>

namespace corvane {

WorkQueue::WorkQueue(size_t threadCount) {
    threads_.reserve(threadCount);
    for (size_t i = 0; i < threadCount; ++i) threads_.emplace_back([this] { work(); });
}

WorkQueue::~WorkQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    available_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkQueue::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    available_.notify_one();
}

Executor WorkQueue::executor() {
    return [this](std::function<void()> task) { submit(std::move(task)); };
}

void WorkQueue::work() {
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            available_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // The wait also ends on a stop, so an empty deque here means stopping; while tasks
            // remain, the worker goes on.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace corvane
