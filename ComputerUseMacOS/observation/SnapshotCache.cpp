#include "ComputerUseMacOS/observation/SnapshotCache.hpp"

#include "ComputerUseMacOSCore/observation/ComputerSnapshotCachePolicy.hpp"
#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane {
namespace {

const std::string* nonEmptyString(const Params& params, const char* key) {
    auto found = params.find(key);
    if (found == params.end()) return nullptr;
    const std::string* text = found->second.asString();
    return text && !text->empty() ? text : nullptr;
}

std::string windowIdKey(uint32_t windowId) { return "window-id:" + std::to_string(windowId); }
std::string windowIndexKey(int64_t index) { return "window-index:" + std::to_string(index); }

}  // namespace

std::string snapshotNamespace(const Params& params) {
    if (const std::string* session = nonEmptyString(params, "session")) return "session:" + *session;
    if (const std::string* worktree = nonEmptyString(params, "worktree")) return "worktree:" + *worktree;
    return "default";
}

std::string snapshotWindowIndexKey(std::string_view base, int64_t index) {
    return UnicodeText::lowercased(base) + "#windowIndex:" + std::to_string(index);
}

void SnapshotCache::remember(const std::string& query, const AppDescriptor& app,
                             std::shared_ptr<const Snapshot> snapshot, const Params& params,
                             std::optional<int64_t> windowIndex, double now) {
    const std::string ns = snapshotNamespace(params);
    const bool isDefault = ns == "default";
    CachedSnapshotEntry entry{snapshot->id, {}, now};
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
    entries_.push_back(std::move(entry));
    prune(now);
}

std::shared_ptr<const Snapshot> SnapshotCache::lookup(
    const Params& params, const std::function<std::optional<uint32_t>()>& windowId,
    const std::function<std::optional<int64_t>()>& windowIndex) const {
    const std::string* app = nonEmptyString(params, "app");
    if (!app) return nullptr;
    const std::string query = UnicodeText::lowercased(*app);
    const std::string ns = snapshotNamespace(params);
    const bool isDefault = ns == "default";

    std::vector<std::string> keys;
    const std::optional<uint32_t> number = windowId();
    const std::optional<int64_t> index = number ? std::nullopt : windowIndex();
    if (number) {
        const std::string window = windowIdKey(*number);
        const std::string applicationWindow = query + "#window:" + std::to_string(*number);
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

void SnapshotCache::prune(double now) {
    while (!entries_.empty() &&
           ComputerSnapshotCachePolicy::shouldPrune(entries_.size(), entries_.front().createdAt, now)) {
        const CachedSnapshotEntry& oldest = entries_.front();
        for (const std::string& key : oldest.keys) {
            auto found = snapshots_.find(key);
            if (found != snapshots_.end() && found->second->id == oldest.snapshotId) snapshots_.erase(found);
        }
        entries_.pop_front();
    }
}

}  // namespace corvane
