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
#include "ComputerUseMacOS/protocol/JSONValue.hpp"

namespace corvane {

/// One remembered snapshot: the keys written for it, in writing order, and when.
struct CachedSnapshotEntry {
    std::string snapshotId;
    std::vector<std::string> keys;
    double createdAt = 0;
};

/// The namespace of a request's cache keys: "session:" + "session", else "worktree:" + "worktree" (each only
/// as a non-empty string), else "default".
std::string snapshotNamespace(const Params& params);

/// Lower-cased `base` + "#windowIndex:" + index.
std::string snapshotWindowIndexKey(std::string_view base, int64_t index);

/// The snapshots remembered by a provider, under every key by which a later request may name their
/// application and window, within the request's namespace. A key holds the snapshot most recently stored
/// under it; snapshots are shared between keys, never copied. Not thread-safe: the provider lock guards it.
class SnapshotCache {
public:
    /// Stores the snapshot under all its keys and prunes. `query` is the request's "app" text; `windowIndex`
    /// the requested window index, if any.
    void remember(const std::string& query, const AppDescriptor& app, std::shared_ptr<const Snapshot> snapshot,
                  const Params& params, std::optional<int64_t> windowIndex, double now);

    /// The snapshot the request names through its "app", window number or window index and namespace; null
    /// when none. The window readers run only when "app" is a non-empty string, the index reader only without
    /// a window number; their errors pass through.
    std::shared_ptr<const Snapshot> lookup(const Params& params,
                                           const std::function<std::optional<uint32_t>()>& windowId,
                                           const std::function<std::optional<int64_t>()>& windowIndex) const;

    /// Removes the oldest entries while there are too many or the oldest has expired, with each key that still
    /// holds that entry's snapshot.
    void prune(double now);

    const std::map<std::string, std::shared_ptr<const Snapshot>>& snapshots() const { return snapshots_; }
    const std::deque<CachedSnapshotEntry>& entries() const { return entries_; }

private:
    std::map<std::string, std::shared_ptr<const Snapshot>> snapshots_;
    std::deque<CachedSnapshotEntry> entries_;
};

}  // namespace corvane
