#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <limits>
#include <thread>

#include "ComputerUseMacOS/platform/Clock.hpp"

namespace corvane {

/// Simulated time: sleeping advances it at once, so timing rules run in microseconds and deterministically.
/// Once it follows real time, it moves with the steady clock and sleeping blocks for real.
///
/// Reading the time takes no lock (every accessibility call reads it, some several times); changes are made
/// under the lock, so a sleep and the switch to real time never interleave.
class VirtualClock final : public Clock {
public:
    double now() override { return now_.load(std::memory_order_acquire) + realSeconds(); }
    void sleep(double seconds) override {
        if (!(seconds > 0)) return;
        {
            std::lock_guard lock(mutex_);
            if (!followsRealTime()) {
                add(seconds);
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    void advance(double seconds) {
        if (!(seconds > 0)) return;
        std::lock_guard lock(mutex_);
        add(seconds);
    }
    void followRealTime() {
        std::lock_guard lock(mutex_);
        if (!followsRealTime()) {
            realStart_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_release);
        }
    }

private:
    using Steady = std::chrono::steady_clock;
    /// The steady clock's reading when real time started; this value means it has not.
    static constexpr Steady::rep notFollowing = std::numeric_limits<Steady::rep>::min();

    bool followsRealTime() const { return realStart_.load(std::memory_order_acquire) != notFollowing; }
    void add(double seconds) { now_.store(now_.load(std::memory_order_relaxed) + seconds, std::memory_order_release); }
    double realSeconds() const {
        const Steady::rep start = realStart_.load(std::memory_order_acquire);
        if (start == notFollowing) return 0;
        return std::chrono::duration<double>(Steady::now() - Steady::time_point(Steady::duration(start))).count();
    }

    std::mutex mutex_;  ///< serialises changes
    std::atomic<double> now_ = 0;
    std::atomic<Steady::rep> realStart_ = notFollowing;
};

}  // namespace corvane
