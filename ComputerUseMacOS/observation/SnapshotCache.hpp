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

/// One remembered snapshot: the keys written for it, in writing order, and when.
struct CachedSnapshotEntry {
    std::string snapshotId;
    std::vector<std::string> keys;
    double createdAt = 0;
};

/// Lower-cased `base` + "#windowIndex:" + index.
std::string snapshotWindowIndexKey(std::string_view base, int64_t index);

/// The snapshots remembered by a provider, under every key by which a later request may name their
/// application and window, within the request's namespace (see snapshotNamespace). A key holds the snapshot
/// most recently stored under it; snapshots are shared between keys, never copied, and never hold image data.
/// Not thread-safe: the provider lock guards it.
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

    /// Removes the oldest entries while there are too many or the oldest has expired, with each key that still
    /// holds that entry's snapshot.
    void prune(double now);

    const std::map<std::string, std::shared_ptr<const Snapshot>>& snapshots() const { return snapshots_; }
    const std::deque<CachedSnapshotEntry>& entries() const { return entries_; }

    /// What walks keep between observations, so that observing a window again reuses their memory rather than
    /// allocating it anew. Observations run one at a time under the provider lock, so one serves them all.
    TreeRenderer::Storage& walkStorage() { return *walkStorage_; }

private:
    std::unique_ptr<TreeRenderer::Storage> walkStorage_ = std::make_unique<TreeRenderer::Storage>();
    std::map<std::string, std::shared_ptr<const Snapshot>> snapshots_;
    std::deque<CachedSnapshotEntry> entries_;
};

}  // namespace corvane
