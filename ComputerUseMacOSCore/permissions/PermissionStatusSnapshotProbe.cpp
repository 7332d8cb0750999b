/*
 * Runs two permission probes as queue tasks and waits for both answers. The tasks and the waiting
 * caller share a result box, whose mutex guards the answers and their count.
 */
#include "ComputerUseMacOSCore/permissions/PermissionStatusSnapshotProbe.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace corvane {
namespace {

/// The box both probes write into; shared with the tasks so it outlives whichever side finishes last.
struct PermissionStatusSnapshotResult {
    std::mutex mutex;
    std::condition_variable finished;
    int answered = 0;
    bool accessibilityGranted = false;
    bool screenshotsGranted = false;
};

void submit(const Executor& queue, const std::shared_ptr<PermissionStatusSnapshotResult>& result,
            std::function<bool()> probe, bool PermissionStatusSnapshotResult::*field) {
    // The task owns the probe and a share of the box, so neither depends on the caller's stack.
    queue([result, probe = std::move(probe), field] {
        bool granted = false;
        // An escaping exception would skip the count below and leave the caller waiting forever.
        try {
            granted = probe();
        } catch (...) {
            granted = false;
        }
        // Taken after the probe has run, so a slow probe does not hold up the other one's answer.
        std::lock_guard lock(result->mutex);
        (*result).*field = granted;
        ++result->answered;
        result->finished.notify_all();
    });
}

}  // namespace

PermissionStatusSnapshot PermissionStatusSnapshotProbe::capture(const Executor& concurrentQueue,
                                                                std::function<bool()> accessibilityProbe,
                                                                std::function<bool()> screenshotsProbe) {
    auto result = std::make_shared<PermissionStatusSnapshotResult>();
    submit(concurrentQueue, result, std::move(accessibilityProbe), &PermissionStatusSnapshotResult::accessibilityGranted);
    submit(concurrentQueue, result, std::move(screenshotsProbe), &PermissionStatusSnapshotResult::screenshotsGranted);
    // Locked after both submissions, so tasks that run inline can take the mutex themselves.
    std::unique_lock lock(result->mutex);
    // The count is checked before sleeping, so answers that came earlier are not missed and
    // spurious wakeups do no harm.
    result->finished.wait(lock, [&] { return result->answered == 2; });
    return PermissionStatusSnapshot{result->accessibilityGranted, result->screenshotsGranted};
}

}  // namespace corvane
