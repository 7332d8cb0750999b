#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/platform/Workspace.hpp"

namespace corvane {

/// A resolved running application, as the observation and action methods carry it around.
struct AppDescriptor {
    std::string name;                     ///< localized name
    std::optional<std::string> bundleId;  ///< bundle identifier, when the application has one
    int32_t pid = 0;
    RunningApplication app;  ///< the platform's record of the process, as read when resolved

    /// Applications (Chromium- and Electron-based ones) that build their accessibility tree only on request.
    bool needsManualAccessibilityMode() const;
    /// Browsers, whose tab strips are compacted in tree text.
    bool isKnownBrowser() const;

    /// {"name", "bundleId" (or null), "pid", "isRunning": true, "lastUsedAt": null, "useCount": null}.
    nlohmann::json entry() const;
    /// {"name", "bundleId" (or null), "pid"}.
    nlohmann::json shortEntry() const;
};

}  // namespace corvane
