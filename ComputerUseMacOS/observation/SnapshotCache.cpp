/*
 * Files each observed snapshot under many string keys and finds it again by application text,
 * window number or window index. `remember` writes the key map and appends an entry listing the
 * keys it wrote, then prunes from the front, where the oldest entry stands. `lookup` and
 * `previous` read the map and change nothing. The key spellings built when storing and when
 * looking up must stay identical, or stored snapshots become unreachable.
 */
#include "ComputerUseMacOS/observation/SnapshotCache.hpp"

#include "ComputerUseMacOSCore/observation/ComputerSnapshotCachePolicy.hpp"
#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane {
namespace {

std::string windowIdKey(uint32_t windowId) { return "window-id:" + std::to_string(windowId); }
std::string windowIndexKey(int64_t index) { return "window-index:" + std::to_string(index); }

}  // namespace

std::string snapshotWindowIndexKey(std::string_view base, int64_t index) {
    return UnicodeText::lowercased(base) + "#windowIndex:" + std::to_string(index);
}

std::shared_ptr<const Snapshot> SnapshotCache::remember(const std::string& query, const AppDescriptor& app,
                                                       const Snapshot& observed, const std::string& ns,
                                                       std::optional<int64_t> windowIndex, double now) {
    auto snapshot = std::make_shared<const Snapshot>(observed.withoutImage());
    const bool isDefault = ns == "default";
    CachedSnapshotEntry entry{snapshot->id, {}, now};
    // Storing under a key replaces an older snapshot there, while the older entry goes on listing
    // that key; `prune` sorts this out by comparing ids. Equal aliases, such as a query that is
    // the application's name, list a key twice, and the second removal then finds nothing.
    auto put = [&](std::string key) {
        snapshots_[key] = snapshot;
        entry.keys.push_back(std::move(key));
    };

    const std::string window = windowIdKey(snapshot->windowId);
    if (isDefault) put(window);
    put(ns + ":" + window);
    if (windowIndex) {
        if (isDefault) put(windowIndexKey(*windowIndex));
        put(ns + ":" + windowIndexKey(*windowIndex));
    }

    std::vector<std::string> aliases;
    for (const std::string& alias : {query, app.name, app.bundleId.value_or(""), "pid:" + std::to_string(app.pid)}) {
        // An empty query or a missing bundle id is dropped, since it would yield keys that name no
        // application.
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
        // The whole key is lower-cased again here, so the namespaced form reads
        // "default:editor#windowindex:2" while the plain one keeps "#windowIndex:". `lookup`
        // builds the same two spellings.
        if (windowIndex) put(ns + ":" + UnicodeText::lowercased(snapshotWindowIndexKey(alias, *windowIndex)));
    }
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

void SnapshotCache::prune(double now) {
    while (!entries_.empty() &&
           ComputerSnapshotCachePolicy::shouldPrune(entries_.size(), entries_.front().createdAt, now)) {
        const CachedSnapshotEntry& oldest = entries_.front();
        for (const std::string& key : oldest.keys) {
            auto found = snapshots_.find(key);
            // If snapshot B was later stored under a key of snapshot A, pruning A leaves that key
            // alone because it now holds B's id.
            if (found != snapshots_.end() && found->second->id == oldest.snapshotId) snapshots_.erase(found);
        }
        // `oldest` refers to the front entry, so the entry may go only after its keys are dealt
        // with.
        entries_.pop_front();
    }
}

}  // namespace corvane
