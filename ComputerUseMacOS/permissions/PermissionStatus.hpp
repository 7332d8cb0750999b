#pragma once

#include <optional>
#include <string>

#include "ComputerUseMacOS/platform/Platform.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionStatusSnapshot.hpp"

namespace corvane {

/// Accessibility trust, probed until granted for at most 1500 ms (every 100 ms, on the platform's clock).
bool accessibilityTrustedSettled(Platform& platform);
/// Screen-capture trust (never prompting), probed until granted for at most 2000 ms (every 100 ms).
bool screenCaptureTrustedSettled(Platform& platform);
/// Both settled probes, run in parallel on the process's permission-status queue.
PermissionStatusSnapshot permissionStatusSnapshotSettled(Platform& platform);

/// Writes the status text and a newline to standard output.
void printPermissionStatus(Platform& platform);
/// Writes the status text (no newline) atomically to `path`. Returns none on success, else the description
/// of the failure.
std::optional<std::string> writePermissionStatus(Platform& platform, const std::string& path);

}  // namespace corvane
