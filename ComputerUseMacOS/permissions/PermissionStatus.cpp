/*
 * Polls the accessibility and screen-capture probes until each is granted or runs out of time, and
 * delivers the combined result as text to standard output or a file. Both outputs take a fresh
 * settled snapshot, so a permission that is still denied delays them by its timeout.
 */
#include "ComputerUseMacOS/permissions/PermissionStatus.hpp"

#include <cstdio>

#include "ComputerUseMacOS/support/AtomicFile.hpp"
#include "ComputerUseMacOS/support/WorkQueue.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionStatusSnapshotProbe.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionTrustSettling.hpp"

namespace corvane {
namespace {

/// The shared queue both probes of a status run on: two threads, so they overlap.
WorkQueue& permissionStatusQueue() {
    // Created on first use, which the language makes thread-safe, and shared by later calls.
    static WorkQueue queue(2);
    return queue;
}

// The member pointer lets one polling routine serve both probes. Intervals are in milliseconds but
// the clock sleeps in seconds, so 100 becomes 0.1.
bool settledOnClock(Clock& clock, int64_t timeoutMs, bool (PermissionProbes::*probe)(), PermissionProbes& probes) {
    return PermissionTrustSettling::settle(
               timeoutMs, PermissionTrustSettling::defaultIntervalMs,
               [&clock](int64_t ms) { clock.sleep(static_cast<double>(ms) / 1000.0); },
               [&probes, probe] { return (probes.*probe)(); })
        .settled;
}

}  // namespace

bool accessibilityTrustedSettled(Platform& platform) {
    return settledOnClock(platform.clock, 1500, &PermissionProbes::accessibilityTrusted, platform.permissions);
}

bool screenCaptureTrustedSettled(Platform& platform) {
    return settledOnClock(platform.clock, 2000, &PermissionProbes::screenCaptureTrusted, platform.permissions);
}

PermissionStatusSnapshot permissionStatusSnapshotSettled(Platform& platform) {
    // Because the waits overlap, two denied permissions take about 2000 ms rather than 3500.
    return PermissionStatusSnapshotProbe::capture(
        permissionStatusQueue().executor(), [&platform] { return accessibilityTrustedSettled(platform); },
        [&platform] { return screenCaptureTrustedSettled(platform); });
}

void printPermissionStatus(Platform& platform) {
    const std::string text = permissionStatusText(permissionStatusSnapshotSettled(platform)) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushed at once, since standard output is usually block-buffered when it goes to a pipe.
    std::fflush(stdout);
}

std::optional<std::string> writePermissionStatus(Platform& platform, const std::string& path) {
    return writeFileAtomically(path, permissionStatusText(permissionStatusSnapshotSettled(platform)));
}

}  // namespace corvane
