#pragma once

#include <cstddef>

namespace corvane {

/// How long remembered snapshots live and how many are kept. Agents sharing one provider each name their own
/// namespace, so the count is bounded per namespace: one agent's observations then evict only its own older
/// snapshots. The whole cache is bounded too, by entries and by estimated bytes, since namespaces are made at
/// will.
struct ComputerSnapshotCachePolicy {
    static constexpr size_t maxEntriesPerNamespace = 32;
    static constexpr size_t maxTotalEntries = 1024;
    static constexpr size_t maxTotalBytes = size_t{256} << 20;
    static constexpr double maxAge = 120.0;  // seconds

    /// More than `maxAge` seconds have passed since `createdAt` (exactly `maxAge` is not expired).
    static constexpr bool isExpired(double createdAt, double now) { return now - createdAt > maxAge; }

    /// A namespace's oldest entry goes when the namespace holds too many entries or the entry has expired.
    static constexpr bool shouldPrune(size_t namespaceEntryCount, double createdAt, double now) {
        return namespaceEntryCount > maxEntriesPerNamespace || isExpired(createdAt, now);
    }

    /// Whether the whole cache holds more than it may.
    static constexpr bool isOverBudget(size_t totalEntries, size_t totalBytes) {
        return totalEntries > maxTotalEntries || totalBytes > maxTotalBytes;
    }
};

}  // namespace corvane
