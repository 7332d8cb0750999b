#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace corvane::simulated {

/// The latest entries of a stream that never ends, and how many there were in all: what tests read of the
/// input a desktop received, in memory that stops growing however long a provider serves an agent.
template <typename T>
class RecentLog {
public:
    static constexpr size_t defaultCapacity = 1000;

    explicit RecentLog(size_t capacity = defaultCapacity) : capacity_(capacity ? capacity : 1) {}

    void push(T entry) {
        if (entries_.size() == capacity_) entries_.pop_front();
        entries_.push_back(std::move(entry));
        ++total_;
    }
    /// The kept entries, oldest first.
    std::vector<T> recent() const { return {entries_.begin(), entries_.end()}; }
    /// Every entry ever pushed, kept or not.
    uint64_t total() const { return total_; }
    size_t capacity() const { return capacity_; }

private:
    size_t capacity_;
    std::deque<T> entries_;
    uint64_t total_ = 0;
};

}  // namespace corvane::simulated
