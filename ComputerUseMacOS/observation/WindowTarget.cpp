#include "ComputerUseMacOS/observation/WindowTarget.hpp"

#include "ComputerUseMacOS/protocol/ParameterReaders.hpp"

namespace corvane {
namespace {

const std::string* nonEmptyString(const Params& params, const char* key) {
    auto found = params.find(key);
    if (found == params.end()) return nullptr;
    const std::string* text = found->second.asString();
    return text && !text->empty() ? text : nullptr;
}

bool isTrue(const Params& params, const char* key) {
    auto found = params.find(key);
    return found != params.end() && found->second.asBool() && *found->second.asBool();
}

}  // namespace

std::string snapshotNamespace(const Params& params) {
    // Each namespace is written into about sixteen cache keys per snapshot: an unbounded one would let one
    // request make the cache hold many times its own size.
    for (const char* key : {"session", "worktree"}) {
        const std::string* name = nonEmptyString(params, key);
        if (name && name->size() > maxSnapshotNamespaceBytes) {
            throw ProviderError::coded("invalid_argument", std::string(key) + " must be at most " +
                                                               std::to_string(maxSnapshotNamespaceBytes) + " bytes");
        }
    }
    if (const std::string* session = nonEmptyString(params, "session")) return "session:" + *session;
    if (const std::string* worktree = nonEmptyString(params, "worktree")) return "worktree:" + *worktree;
    return "default";
}

WindowTarget WindowTarget::parse(const Params& params) {
    WindowTarget target;
    target.query = requiredString(params, "app");
    target.windowId = requestedWindowId(params);
    target.windowIndex = requestedWindowIndex(params);
    target.restoreWindow = foregroundRequested(params);
    target.includeScreenshot = !isTrue(params, "noScreenshot");
    target.snapshotNamespace = corvane::snapshotNamespace(params);
    try {
        target.rootElementIndex_ = optionalInteger(params, "rootElementIndex");
    } catch (const ProviderError& error) {
        target.rootElementIndexError_ = error;
    }
    return target;
}

std::optional<int64_t> WindowTarget::subtreeRoot() const {
    // Throws a copy of the stored error, so repeated calls fail alike.
    if (rootElementIndexError_) throw *rootElementIndexError_;
    return rootElementIndex_;
}

}  // namespace corvane
