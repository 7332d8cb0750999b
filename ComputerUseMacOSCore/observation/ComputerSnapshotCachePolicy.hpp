#pragma once

#include <cstddef>

namespace corvane {

/// How long remembered snapshots live and how many are kept.
struct ComputerSnapshotCachePolicy {
    static constexpr size_t maxEntries = 32;
    static constexpr double maxAge = 120.0;  // seconds

    /// More than `maxAge` seconds have passed since `createdAt` (exactly `maxAge` is not expired).
    static constexpr bool isExpired(double createdAt, double now) { return now - createdAt > maxAge; }

    /// The oldest entry goes when there are too many entries or it has expired.
    static constexpr bool shouldPrune(size_t entryCount, double createdAt, double now) {
        return entryCount > maxEntries || isExpired(createdAt, now);
    }
};

}  // namespace corvane
