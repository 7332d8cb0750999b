/*
 * Alternates probing and sleeping until the probe succeeds or the sleep budget is used up. The
 * sleeper is passed in, and the shorter overload supplies one that blocks the thread.
 */
#include "ComputerUseMacOSCore/permissions/PermissionTrustSettling.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace corvane {

PermissionTrustSettling::Outcome PermissionTrustSettling::settle(int64_t timeoutMs, int64_t intervalMs,
                                                                 const std::function<void(int64_t)>& sleepMs,
                                                                 const std::function<bool()>& probe) {
    timeoutMs = std::max<int64_t>(timeoutMs, 0);
    intervalMs = std::max<int64_t>(intervalMs, 1);
    Outcome outcome;
    while (true) {
        const bool answer = probe();
        ++outcome.attempts;
        // The budget is checked after the probe, so even a timeout of 0 gets one call and the last
        // sleep is followed by a final one.
        if (answer || outcome.waitedMs >= timeoutMs) {
            outcome.settled = answer;
            return outcome;
        }
        // A timeout of 250 with an interval of 100 sleeps 100, 100 and 50, with up to four probes.
        const int64_t step = std::min(timeoutMs - outcome.waitedMs, intervalMs);
        sleepMs(step);
        // Counts requested sleep, not elapsed time, so slow probes lengthen the total wait.
        outcome.waitedMs += step;
    }
}

PermissionTrustSettling::Outcome PermissionTrustSettling::settle(int64_t timeoutMs, int64_t intervalMs,
                                                                 const std::function<bool()>& probe) {
    return settle(timeoutMs, intervalMs, &sleepThread, probe);
}

void PermissionTrustSettling::sleepThread(int64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace corvane
