#pragma once

#include <mutex>

#include "ComputerUseMacOS/platform/Clock.hpp"

namespace corvane {

/// Simulated time: sleeping advances it at once, so timing rules run in microseconds and deterministically.
class VirtualClock final : public Clock {
public:
    double now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep(double seconds) override { advance(seconds); }
    void advance(double seconds) {
        if (!(seconds > 0)) return;
        std::lock_guard lock(mutex_);
        now_ += seconds;
    }

private:
    std::mutex mutex_;
    double now_ = 0;
};

}  // namespace corvane
