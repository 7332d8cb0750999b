#pragma once

#include <cstdint>
#include <functional>

namespace corvane {

/// Polls a condition at a fixed interval until it holds or the timeout has been slept. Used for the
/// permission probes and for every other bounded wait on a condition.
struct PermissionTrustSettling {
    struct Outcome {
        bool settled = false;  ///< the probe finally answered true
        int64_t attempts = 0;  ///< probe calls
        int64_t waitedMs = 0;  ///< total sleep requested
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    static constexpr int64_t defaultTimeoutMs = 1500;
    static constexpr int64_t defaultIntervalMs = 100;

    /// Calls `probe` at once and again after every sleep of `intervalMs` (the last one shortened to end at
    /// `timeoutMs`) until it answers true or `timeoutMs` has been slept. With 1500/100 that is at most 16 calls.
    /// A negative timeout counts as 0 and an interval below 1 ms as 1 ms, so the loop always ends.
    static Outcome settle(int64_t timeoutMs, int64_t intervalMs, const std::function<void(int64_t ms)>& sleepMs,
                          const std::function<bool()>& probe);
    /// The same, sleeping the calling thread.
    static Outcome settle(int64_t timeoutMs, int64_t intervalMs, const std::function<bool()>& probe);

    /// Sleeps the calling thread for that many milliseconds.
    static void sleepThread(int64_t ms);
};

}  // namespace corvane
