#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/apps/AppDescriptor.hpp"
#include "ComputerUseMacOS/context/ProviderContext.hpp"
#include "ComputerUseMacOS/observation/ElementRecord.hpp"
#include "ComputerUseMacOS/observation/Snapshot.hpp"
#include "ComputerUseMacOS/observation/SnapshotCache.hpp"
#include "ComputerUseMacOS/observation/WindowTarget.hpp"
#include "ComputerUseMacOS/platform/Platform.hpp"
#include "ComputerUseMacOS/protocol/JSONValue.hpp"

namespace corvane::observation {

// Observation: what the other areas (the actions first) may ask of this one, and its method.

/// The element of an earlier snapshot whose subtree a request asks for, and that snapshot.
struct RequestedSubtree {
    ElementRecord root;
    std::shared_ptr<const Snapshot> base;
};

/// The cached snapshot of a window number, when it belongs to the application being observed.
using PreviousSnapshot = std::function<std::shared_ptr<const Snapshot>(uint32_t windowId)>;

/// Observes the target window (or one element's subtree) and remembers the result in the snapshot cache,
/// which keeps it without its image. Returns the full snapshot with its screenshot fields. Throws
/// ProviderError.
Snapshot observe(ProviderContext& context, const WindowTarget& target);

/// Whether the window server knows the window as one of the application's, on screen or not (a failed list
/// counts as yes, so that the window is still brought forward).
bool ownsWindow(WindowServer& windowServer, int32_t pid, uint32_t windowId);

/// The target's "rootElementIndex" resolved against the cached snapshot of this application; nothing without
/// that key; "element_not_found" without such a snapshot or element.
std::optional<RequestedSubtree> requestedSubtree(const SnapshotCache& cache, const WindowTarget& target,
                                                 const AppDescriptor& app);

/// One observation of the application's chosen window, not remembered. The walk reuses `storage` when given.
Snapshot buildSnapshot(Platform& platform, const AppDescriptor& app, bool includeScreenshot,
                       std::optional<uint32_t> windowId, std::optional<int64_t> windowIndex, bool restoreWindow,
                       const std::optional<RequestedSubtree>& subtree, const PreviousSnapshot& previous,
                       TreeRenderer::Storage* storage = nullptr);

/// The get-app-state result: {"snapshot", "screenshot", "screenshotStatus"}.
nlohmann::json renderSnapshot(Capture& capture, const Snapshot& snapshot);

/// The snapshot's record of that index; "element_not_found" when it has none.
const ElementRecord& element(const Snapshot& snapshot, int64_t index);

/// The remembered snapshot the request names through "app", "windowId", "windowIndex", "session" and
/// "worktree"; null when none (also without a non-empty "app"). Throws only the window readers' errors.
std::shared_ptr<const Snapshot> cachedSnapshot(const SnapshotCache& cache, const Params& params);

/// "getAppState": observe, then render.
nlohmann::json getAppStateMethod(ProviderContext& context, const Params& params);

/// "recordWindow": the window as a scene of the simulated desktop, with its pixels and the tree text it renders
/// (observation/RecordWindow.cpp, docs/protocol.md).
nlohmann::json recordWindowMethod(ProviderContext& context, const Params& params);

}  // namespace corvane::observation
