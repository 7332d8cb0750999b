#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ComputerUseMacOSCore/concurrency/Executor.hpp"

namespace corvane {

/// A queue with a fixed number of worker threads: one thread makes it serial, several let tasks overlap.
/// Destruction runs the tasks already queued, then joins the threads.
class WorkQueue {
public:
    explicit WorkQueue(size_t threadCount);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    void submit(std::function<void()> task);
    /// Submits to this queue; valid while the queue lives.
    Executor executor();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace corvane
