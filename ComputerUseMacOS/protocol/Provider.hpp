#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/apps/AppDescriptor.hpp"
#include "ComputerUseMacOS/apps/WindowCapture.hpp"
#include "ComputerUseMacOS/observation/Snapshot.hpp"
#include "ComputerUseMacOS/observation/SnapshotCache.hpp"
#include "ComputerUseMacOS/platform/Platform.hpp"
#include "ComputerUseMacOS/protocol/JSONValue.hpp"
#include "ComputerUseMacOSCore/input/PrivateSymbols.hpp"

namespace corvane {

/// Executes protocol methods. The transport calls `handle` under the provider lock, so at most one method runs
/// at a time; nothing here locks on its own.
class Provider {
public:
    /// Sets the accessibility messaging timeout of the system-wide element to 3.0 s.
    explicit Provider(Platform platform);

    /// Runs the method of that exact name; throws ProviderError (unknown method: "invalid_argument").
    nlohmann::json handle(const std::string& method, const Params& params);

    /// The capability description; "input"."background" is evaluated on every call.
    nlohmann::json providerHandshake();

    /// The background-input entry points, resolved on first use.
    const PrivateSymbols& privateSymbols();

    Platform& platform() { return platform_; }

    /// The user's regular running applications, one per bundle identifier (or process without one), the
    /// active one first, then by localized case-insensitive name, ties in platform order.
    std::vector<AppDescriptor> listApps();
    /// The application a query names: "pid:" and a positive process id, else a name or bundle identifier
    /// matched without regard to case. Throws "invalid_argument", "app_not_found" or "app_blocked".
    AppDescriptor resolveApp(const std::string& query);
    /// Throws "app_blocked" when the application's bundle identifier is on the block list.
    void rejectBlockedApp(const AppDescriptor& app);

    /// The element of an earlier snapshot whose subtree a request asks for, and that snapshot.
    struct RequestedSubtree {
        ElementRecord root;
        std::shared_ptr<const Snapshot> base;
    };
    /// The cached snapshot of a window number, when it belongs to the application being observed.
    using PreviousSnapshot = std::function<std::shared_ptr<const Snapshot>(uint32_t windowId)>;

    /// Observes one window (or one element's subtree) of the requested application and remembers the result
    /// without its image. Throws ProviderError.
    Snapshot observe(const Params& params);
    /// The "rootElementIndex" of the request resolved against the cached snapshot of this application;
    /// nothing without that key; "element_not_found" without such a snapshot or element.
    std::optional<RequestedSubtree> requestedSubtree(const Params& params, const AppDescriptor& app);
    Snapshot buildSnapshot(const AppDescriptor& app, bool includeScreenshot, std::optional<uint32_t> windowId,
                           std::optional<int64_t> windowIndex, bool restoreWindow,
                           const std::optional<RequestedSubtree>& subtree, const PreviousSnapshot& previous);
    /// The get-app-state result: {"snapshot", "screenshot", "screenshotStatus"}.
    nlohmann::json renderSnapshot(const Snapshot& snapshot);
    /// The snapshot's record of that index; "element_not_found" when it has none.
    static const ElementRecord& element(const Snapshot& snapshot, int64_t index);

    /// Stores a snapshot (which must carry no image) under all its keys and prunes the cache.
    void rememberSnapshot(const std::string& query, const AppDescriptor& app, Snapshot snapshot,
                          const Params& params, std::optional<int64_t> windowIndex);
    /// The remembered snapshot the request names; null when none. Throws only the window readers' errors.
    std::shared_ptr<const Snapshot> cachedSnapshot(const Params& params);
    void pruneSnapshotCache();
    const SnapshotCache& snapshotCache() const { return snapshotCache_; }

    static constexpr float messagingTimeoutSeconds = 3.0f;

private:
    nlohmann::json handshake(const Params& params);
    nlohmann::json listAppsResult(const Params& params);
    nlohmann::json listWindowsResult(const Params& params);
    nlohmann::json getAppState(const Params& params);
    /// The accessibility window of the chosen window-server window: by window number, else by overlap, else
    /// (when no window was requested) by title, else the focused window.
    AXElement matchAccessibilityWindow(const AXElement& appElement, const WindowCapture& chosen,
                                       const AXElement& focusedWindowElement, bool windowRequested);

    Platform platform_;
    std::once_flag privateSymbolsOnce_;
    std::optional<PrivateSymbols> privateSymbols_;
    SnapshotCache snapshotCache_;
};

}  // namespace corvane
