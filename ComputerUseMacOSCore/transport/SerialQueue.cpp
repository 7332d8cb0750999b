/*
 * Runs tasks in order on a worker thread that async starts on first use. async and the destructor
 * change the shared state under mutex_ and signal wake_, on which drain waits.
 */
#include "ComputerUseMacOSCore/transport/SerialQueue.hpp"

namespace corvane {

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
}

void SerialQueue::async(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (!worker_.joinable()) {
            try {
                worker_ = std::thread([this] { drain(); });
            } catch (...) {
                // No thread (the process is at its thread limit): the task is not taken either.
                tasks_.pop_back();
                throw;
            }
        }
    }
    wake_.notify_one();
}

void SerialQueue::drain() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
        // Empty here implies closing_, so tasks queued before destruction still run.
        if (tasks_.empty()) return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        // Unlocked so that a task can itself call async.
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace corvane
