#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ComputerUseMacOS/protocol/JSONValue.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"

namespace corvane {

/// The longest "session" or "worktree" text, in bytes of UTF-8 (room for a worktree's path).
inline constexpr size_t maxSnapshotNamespaceBytes = 4096;

/// The namespace of a request's cache keys: "session:" + "session", else "worktree:" + "worktree" (each only
/// as a non-empty string), else "default". A session or worktree longer than maxSnapshotNamespaceBytes:
/// "invalid_argument" "{session|worktree} must be at most 4096 bytes".
std::string snapshotNamespace(const Params& params);

/// The window a request observes or acts on, read once from its parameters.
struct WindowTarget {
    std::string query;                       ///< "app", as sent
    std::optional<uint32_t> windowId;        ///< "windowId"
    std::optional<int64_t> windowIndex;      ///< "windowIndex"
    bool restoreWindow = false;              ///< "restoreWindow" is true
    bool includeScreenshot = true;           ///< "noScreenshot" is not true
    std::string snapshotNamespace = "default";

    /// Reads "app" (required), "windowId" and "windowIndex" in that order, throwing their "invalid_argument"
    /// errors; the booleans count any other JSON type as false.
    static WindowTarget parse(const Params& params);

    /// "rootElementIndex": none when absent or not a number. A number out of range throws its
    /// "invalid_argument" here, not in `parse`, so that an unknown application is reported before it.
    std::optional<int64_t> subtreeRoot() const;

private:
    std::optional<int64_t> rootElementIndex_;
    std::optional<ProviderError> rootElementIndexError_;
};

}  // namespace corvane
