#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "ComputerUseMacOSCore/concurrency/Executor.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionStatusSnapshot.hpp"

namespace corvane {

/// Runs permission probes one at a time and coalesces refresh requests: any number of `refresh` calls while a
/// probe runs lead to exactly one more probe after it. The handler sees every completed probe, in order, on
/// the callback queue. Queued work keeps the coordinator alive.
class PermissionStatusRefreshCoordinator : public std::enable_shared_from_this<PermissionStatusRefreshCoordinator> {
public:
    using Probe = std::function<PermissionStatusSnapshot()>;
    using Handler = std::function<void(const PermissionStatusSnapshot&)>;

    static std::shared_ptr<PermissionStatusRefreshCoordinator> create(Executor workerQueue, Executor callbackQueue,
                                                                      Probe probe, Handler handler);

    /// Starts a probe, or marks one as wanted after the probe in flight.
    void refresh();

private:
    PermissionStatusRefreshCoordinator(Executor workerQueue, Executor callbackQueue, Probe probe, Handler handler);
    void startProbe();
    void probeFinished(const PermissionStatusSnapshot& snapshot);

    Executor callbackQueue_;
    Handler handler_;
    Probe probe_;
    std::mutex stateLock_;
    Executor workerQueue_;
    bool refreshInFlight_ = false;
    bool refreshPending_ = false;
};

}  // namespace corvane
