/*
 * Passes each refresh through a worker queue for the probe and a callback queue for the handler.
 * Two flags under one mutex record whether a probe is running and whether another is wanted, and
 * the end of one probe starts the next.
 */
#include "ComputerUseMacOSCore/permissions/PermissionStatusRefreshCoordinator.hpp"

#include <utility>

namespace corvane {

std::shared_ptr<PermissionStatusRefreshCoordinator> PermissionStatusRefreshCoordinator::create(Executor workerQueue,
                                                                                               Executor callbackQueue,
                                                                                               Probe probe,
                                                                                               Handler handler) {
    // The constructor is private, out of reach of make_shared, and shared_from_this needs a shared
    // owner from the start.
    return std::shared_ptr<PermissionStatusRefreshCoordinator>(new PermissionStatusRefreshCoordinator(
        std::move(workerQueue), std::move(callbackQueue), std::move(probe), std::move(handler)));
}

PermissionStatusRefreshCoordinator::PermissionStatusRefreshCoordinator(Executor workerQueue, Executor callbackQueue,
                                                                       Probe probe, Handler handler)
    : callbackQueue_(std::move(callbackQueue)),
      handler_(std::move(handler)),
      probe_(std::move(probe)),
      workerQueue_(std::move(workerQueue)) {}

void PermissionStatusRefreshCoordinator::refresh() {
    {
        std::lock_guard lock(stateLock_);
        if (refreshInFlight_) {
            refreshPending_ = true;
            return;
        }
        refreshInFlight_ = true;
    }
    // Called after the lock is released, since an executor that runs tasks inline would reach
    // probeFinished and lock the same mutex again.
    startProbe();
}

void PermissionStatusRefreshCoordinator::startProbe() {
    workerQueue_([self = shared_from_this()] {
        PermissionStatusSnapshot snapshot = self->probe_();
        self->callbackQueue_([self, snapshot] { self->probeFinished(snapshot); });
    });
}

void PermissionStatusRefreshCoordinator::probeFinished(const PermissionStatusSnapshot& snapshot) {
    bool again = false;
    {
        std::lock_guard lock(stateLock_);
        again = std::exchange(refreshPending_, false);
        // The in-flight flag stays set when another probe follows, so a refresh arriving in
        // between is marked pending instead of starting a second chain.
        if (!again) refreshInFlight_ = false;
    }
    // Runs unlocked so the handler may call refresh itself, and before the next probe starts so
    // that results arrive in order.
    handler_(snapshot);
    if (again) startProbe();
}

}  // namespace corvane
