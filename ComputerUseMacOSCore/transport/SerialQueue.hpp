#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace corvane {

/// Runs submitted tasks one at a time, in submission order, on a thread of its own. The thread starts with the
/// first task, so a queue that is never used costs no thread.
class SerialQueue {
public:
    explicit SerialQueue(std::string label) : label_(std::move(label)) {}
    /// Runs the tasks already submitted, then ends the thread. Must not be called from one of its own tasks.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    /// Queues the task; throws std::system_error, and queues nothing, when the queue's thread cannot start.
    void async(std::function<void()> task);
    const std::string& label() const { return label_; }

private:
    void drain();

    const std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    std::thread worker_;
};

}  // namespace corvane
