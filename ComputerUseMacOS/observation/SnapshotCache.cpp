#include "ComputerUseMacOS/observation/SnapshotCache.hpp"

#include <algorithm>

#include "ComputerUseMacOSCore/observation/ComputerSnapshotCachePolicy.hpp"
#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane {
namespace {

std::string windowIdKey(uint32_t windowId) { return "window-id:" + std::to_string(windowId); }
std::string windowIndexKey(int64_t index) { return "window-index:" + std::to_string(index); }

/// About what a remembered snapshot holds: its texts, its records and its keys with their map nodes.
size_t estimatedBytes(const Snapshot& snapshot, const std::vector<std::string>& keys) {
    constexpr size_t perNode = 64;  // a map or set node's own overhead, and the action names of a record
    size_t bytes = sizeof(Snapshot) + snapshot.id.size() + snapshot.treeText.size() + snapshot.windowTitle.size() +
                   snapshot.elements.size() * (sizeof(ElementRecord) + perNode) +
                   snapshot.elementOrder.size() * sizeof(int) + snapshot.appWindowIds.size() * sizeof(uint32_t);
    if (snapshot.scope) bytes += snapshot.scope->walkedIndexes.size() * (sizeof(int) + perNode);
    for (const std::string& key : keys) bytes += 2 * (sizeof(std::string) + key.size()) + perNode;  // map and entry
    return bytes;
}

}  // namespace

std::string snapshotWindowIndexKey(std::string_view base, int64_t index) {
    return UnicodeText::lowercased(base) + "#windowIndex:" + std::to_string(index);
}

std::shared_ptr<const Snapshot> SnapshotCache::remember(const std::string& query, const AppDescriptor& app,
                                                       const Snapshot& observed, const std::string& ns,
                                                       std::optional<int64_t> windowIndex, double now) {
    auto snapshot = std::make_shared<const Snapshot>(observed.withoutImage());
    const bool isDefault = ns == "default";
    CachedSnapshotEntry entry{snapshot->id, {}, now, ns, snapshot->windowId, 0};
    auto put = [&](const std::string& key) { this->put(key, snapshot, entry); };

    const std::string window = windowIdKey(snapshot->windowId);
    if (isDefault) put(window);
    put(ns + ":" + window);
    if (windowIndex) {
        if (isDefault) put(windowIndexKey(*windowIndex));
        put(ns + ":" + windowIndexKey(*windowIndex));
    }

    std::vector<std::string> aliases;
    for (const std::string& alias : {query, app.name, app.bundleId.value_or(""), "pid:" + std::to_string(app.pid)}) {
        if (!alias.empty()) aliases.push_back(UnicodeText::lowercased(alias));
    }
    const std::string windowSuffix = "#window:" + std::to_string(snapshot->windowId);
    for (const std::string& alias : aliases) {
        if (isDefault) {
            put(alias);
            put(alias + windowSuffix);
            if (windowIndex) put(snapshotWindowIndexKey(alias, *windowIndex));
        }
        put(ns + ":" + alias);
        put(ns + ":" + alias + windowSuffix);
        if (windowIndex) put(ns + ":" + UnicodeText::lowercased(snapshotWindowIndexKey(alias, *windowIndex)));
    }
    entry.bytes = estimatedBytes(*snapshot, entry.keys);
    bytes_ += entry.bytes;
    ++namespaceEntries_[ns];
    entries_.push_back(std::move(entry));
    prune(now);
    return snapshot;
}

std::shared_ptr<const Snapshot> SnapshotCache::lookup(
    std::string_view app, const std::string& ns, const std::function<std::optional<uint32_t>()>& windowId,
    const std::function<std::optional<int64_t>()>& windowIndex) const {
    if (app.empty()) return nullptr;
    const std::string query = UnicodeText::lowercased(app);
    const bool isDefault = ns == "default";

    std::vector<std::string> keys;
    const std::optional<uint32_t> number = windowId();
    const std::optional<int64_t> index = number ? std::nullopt : windowIndex();
    if (number) {
        const std::string window = windowIdKey(*number);
        const std::string applicationWindow = query + "#window:" + std::to_string(*number);
        // Keys are tried in this order, the window's own key before the one with the application
        // text. An empty string marks a plain key that does not apply outside the default
        // namespace, and the loop skips it.
        keys = {ns + ":" + window, isDefault ? window : "", ns + ":" + applicationWindow,
                isDefault ? applicationWindow : ""};
    } else if (index) {
        const std::string window = windowIndexKey(*index);
        const std::string applicationWindow = snapshotWindowIndexKey(query, *index);
        keys = {ns + ":" + window, isDefault ? window : "", ns + ":" + UnicodeText::lowercased(applicationWindow),
                isDefault ? applicationWindow : ""};
    } else {
        keys = {ns + ":" + query, isDefault ? query : ""};
    }
    for (const std::string& key : keys) {
        if (key.empty()) continue;
        auto found = snapshots_.find(key);
        if (found != snapshots_.end()) return found->second;
    }
    return nullptr;
}

std::shared_ptr<const Snapshot> SnapshotCache::previous(const std::string& ns, uint32_t windowId,
                                                       int32_t pid) const {
    auto found = snapshots_.find(ns + ":" + windowIdKey(windowId));
    if (found == snapshots_.end() || found->second->app.pid != pid) return nullptr;
    return found->second;
}

void SnapshotCache::put(const std::string& key, const std::shared_ptr<const Snapshot>& snapshot,
                        CachedSnapshotEntry& entry) {
    std::shared_ptr<const Snapshot>& slot = snapshots_[key];
    if (slot != snapshot) {
        if (slot) {
            auto held = heldKeys_.find(slot->id);
            if (held != heldKeys_.end() && held->second > 0 && --held->second == 0) ++forgottenEntries_;
        }
        slot = snapshot;
        ++heldKeys_[snapshot->id];
    }
    entry.keys.push_back(key);
}

void SnapshotCache::forget(const CachedSnapshotEntry& entry) {
    for (const std::string& key : entry.keys) {
        auto found = snapshots_.find(key);
        if (found != snapshots_.end() && found->second->id == entry.snapshotId) snapshots_.erase(found);
    }
    auto held = heldKeys_.find(entry.snapshotId);
    if (held != heldKeys_.end()) {
        if (held->second == 0) --forgottenEntries_;
        heldKeys_.erase(held);
    }
    bytes_ -= entry.bytes;
    auto count = namespaceEntries_.find(entry.snapshotNamespace);
    if (count != namespaceEntries_.end() && --count->second == 0) namespaceEntries_.erase(count);
}

template <typename Predicate>
void SnapshotCache::eraseWhere(Predicate doomed) {
    std::deque<CachedSnapshotEntry> kept;
    for (CachedSnapshotEntry& entry : entries_) {
        if (doomed(entry)) forget(entry);
        else kept.push_back(std::move(entry));
    }
    entries_.swap(kept);
}

std::deque<CachedSnapshotEntry>::iterator SnapshotCache::overBudgetVictim() {
    // The namespace holding the most entries gives one up; of equals, the one with the oldest entry.
    const std::string* fullest = nullptr;
    size_t most = 0;
    for (const CachedSnapshotEntry& entry : entries_) {
        const size_t count = namespaceEntries_[entry.snapshotNamespace];
        if (count > most) {
            most = count;
            fullest = &entry.snapshotNamespace;
        }
    }
    if (!fullest) return entries_.end();
    const std::string ns = *fullest;
    auto oldest = entries_.end();
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
        if (entry->snapshotNamespace != ns) continue;
        if (oldest == entries_.end()) oldest = entry;
        const auto window = snapshots_.find(ns + ":" + windowIdKey(entry->windowId));
        if (window == snapshots_.end() || window->second->id != entry->snapshotId) return entry;
    }
    return oldest;
}

void SnapshotCache::prune(double now) {
    using Policy = ComputerSnapshotCachePolicy;
    const auto forgottenOrExpired = [&](const CachedSnapshotEntry& entry) {
        auto held = heldKeys_.find(entry.snapshotId);
        return held == heldKeys_.end() || held->second == 0 || Policy::isExpired(entry.createdAt, now);
    };
    const auto overShare = [&](const CachedSnapshotEntry& entry) {
        return namespaceEntries_[entry.snapshotNamespace] > Policy::maxEntriesPerNamespace;
    };
    // Most calls find nothing to do; the entries are only rebuilt when one goes. Entries are kept oldest first.
    if (forgottenEntries_ > 0 || (!entries_.empty() && Policy::isExpired(entries_.front().createdAt, now)))
        eraseWhere(forgottenOrExpired);
    if (std::any_of(namespaceEntries_.begin(), namespaceEntries_.end(),
                    [](const auto& count) { return count.second > Policy::maxEntriesPerNamespace; }))
        eraseWhere(overShare);
    while (entries_.size() > 1 && Policy::isOverBudget(entries_.size(), bytes_)) {
        const auto victim = overBudgetVictim();
        if (victim == entries_.end()) break;
        forget(*victim);
        entries_.erase(victim);
    }
}

}  // namespace corvane
