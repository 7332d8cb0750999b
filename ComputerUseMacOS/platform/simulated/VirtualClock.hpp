#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "ComputerUseMacOS/platform/Clock.hpp"

namespace corvane {

/// Simulated time: sleeping advances it at once, so timing rules run in microseconds and deterministically.
/// Once it follows real time, it moves with the steady clock and sleeping blocks for real.
class VirtualClock final : public Clock {
public:
    double now() override {
        std::lock_guard lock(mutex_);
        return now_ + realSeconds();
    }
    void sleep(double seconds) override {
        if (!(seconds > 0)) return;
        {
            std::lock_guard lock(mutex_);
            if (!realStart_) {
                now_ += seconds;
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    void advance(double seconds) {
        if (!(seconds > 0)) return;
        std::lock_guard lock(mutex_);
        now_ += seconds;
    }
    void followRealTime() {
        std::lock_guard lock(mutex_);
        if (!realStart_) realStart_ = std::chrono::steady_clock::now();
    }

private:
    double realSeconds() const {
        if (!realStart_) return 0;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - *realStart_).count();
    }

    std::mutex mutex_;
    double now_ = 0;
    std::optional<std::chrono::steady_clock::time_point> realStart_;
};

}  // namespace corvane
