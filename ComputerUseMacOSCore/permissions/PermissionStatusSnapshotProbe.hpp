#pragma once

#include <functional>

#include "ComputerUseMacOSCore/concurrency/Executor.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionStatusSnapshot.hpp"

namespace corvane {

/// Probes both permissions at once.
struct PermissionStatusSnapshotProbe {
    /// Submits both probes to `concurrentQueue` and blocks until both have answered (no timeout). The queue
    /// must run tasks on threads other than the caller's for the probes to overlap. A probe that throws
    /// counts as "not granted".
    static PermissionStatusSnapshot capture(const Executor& concurrentQueue, std::function<bool()> accessibilityProbe,
                                            std::function<bool()> screenshotsProbe);
};

}  // namespace corvane
