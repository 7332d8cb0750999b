#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ComputerUseMacOS/observation/Snapshot.hpp"
#include "ComputerUseMacOS/observation/TreeRenderer.hpp"

namespace corvane {

/// One remembered snapshot: the keys written for it, in writing order, when, in which namespace, and about how
/// much memory it holds with its keys.
struct CachedSnapshotEntry {
    std::string snapshotId;
    std::vector<std::string> keys;
    double createdAt = 0;
    std::string snapshotNamespace;
    uint32_t windowId = 0;
    size_t bytes = 0;
};

/// Lower-cased `base` + "#windowIndex:" + index.
std::string snapshotWindowIndexKey(std::string_view base, int64_t index);

/// The snapshots remembered by a provider, under every key by which a later request may name their
/// application and window, within the request's namespace (see snapshotNamespace). A key holds the snapshot
/// most recently stored under it; snapshots are shared between keys, never copied, and never hold image data.
/// A snapshot that no key holds any longer is forgotten at once, so it takes no room from the ones that can
/// still be named. Not thread-safe: the provider lock guards it.
class SnapshotCache {
public:
    /// Stores a copy of the snapshot without its image under all its keys, prunes, and returns the stored copy.
    /// `query` is the request's "app" text; `windowIndex` the requested window index, if any.
    std::shared_ptr<const Snapshot> remember(const std::string& query, const AppDescriptor& app,
                                             const Snapshot& snapshot, const std::string& snapshotNamespace,
                                             std::optional<int64_t> windowIndex, double now);

    /// The snapshot a request names through its "app" text, window number or window index and namespace; null
    /// when none. The window readers run only when `app` is not empty, the index reader only without a window
    /// number; their errors pass through.
    std::shared_ptr<const Snapshot> lookup(std::string_view app, const std::string& snapshotNamespace,
                                           const std::function<std::optional<uint32_t>()>& windowId,
                                           const std::function<std::optional<int64_t>()>& windowIndex) const;

    /// The previous snapshot of a window: the one stored under the namespace's window-number key, when it
    /// belongs to that process; null otherwise.
    std::shared_ptr<const Snapshot> previous(const std::string& snapshotNamespace, uint32_t windowId,
                                             int32_t pid) const;

    /// Removes, with each key that still holds its snapshot: every expired entry; a namespace's oldest entries
    /// while it holds more than its share; and while the whole cache is over its budget, entries of the
    /// namespace holding the most, its snapshots that are no longer the latest of their window first. One
    /// namespace's observations thus never evict another's latest snapshot of a window unless that other
    /// namespace holds more.
    void prune(double now);

    const std::map<std::string, std::shared_ptr<const Snapshot>>& snapshots() const { return snapshots_; }
    const std::deque<CachedSnapshotEntry>& entries() const { return entries_; }
    /// The estimated bytes of all entries.
    size_t bytes() const { return bytes_; }

    /// What walks keep between observations, so that observing a window again reuses their memory rather than
    /// allocating it anew. Observations run one at a time under the provider lock, so one serves them all.
    TreeRenderer::Storage& walkStorage() { return *walkStorage_; }

private:
    /// Stores the snapshot under the key, releasing the key's hold on the snapshot it held before.
    void put(const std::string& key, const std::shared_ptr<const Snapshot>& snapshot, CachedSnapshotEntry& entry);
    /// Removes the keys that still hold the entry's snapshot and its share of the counts; not the entry.
    void forget(const CachedSnapshotEntry& entry);
    /// Removes every entry for which `doomed` holds.
    template <typename Predicate>
    void eraseWhere(Predicate doomed);
    /// The entry to give up while the cache is over its budget; entries_.end() when none may go.
    std::deque<CachedSnapshotEntry>::iterator overBudgetVictim();

    std::unique_ptr<TreeRenderer::Storage> walkStorage_ = std::make_unique<TreeRenderer::Storage>();
    std::map<std::string, std::shared_ptr<const Snapshot>> snapshots_;
    std::deque<CachedSnapshotEntry> entries_;  // oldest first
    std::map<std::string, size_t, std::less<>> heldKeys_;  // snapshot id → how many keys hold it
    std::map<std::string, size_t, std::less<>> namespaceEntries_;
    size_t forgottenEntries_ = 0;  // entries no key holds, still to be removed
    size_t bytes_ = 0;
};

}  // namespace corvane
