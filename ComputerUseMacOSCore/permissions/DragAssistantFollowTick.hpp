#pragma once

#include <optional>

#include "ComputerUseMacOSCore/permissions/SystemSettingsWindowState.hpp"

namespace corvane {

/// One tick of the drag assistant following the System Settings window (every 0.35 s).
struct DragAssistantFollowTick {
    static constexpr double intervalSeconds = 0.35;

    struct Situation {
        bool dismissed = false;
        bool hasPanel = true;
        bool panelVisible = false;
        bool hasSeenSettingsWindow = false;
    };

    /// Carried out in the order of the fields.
    struct Decision {
        bool stopTimer = false;
        /// The Settings window went away after it had been seen.
        bool terminate = false;
        bool markSeen = false;
        bool hidePanel = false;
        bool refreshPermissions = false;
        /// Place the panel next to the Settings window, show it if hidden and bring it to the front.
        bool positionAndShow = false;
        friend bool operator==(const Decision&, const Decision&) = default;
    };

    static Decision decide(const Situation& situation, const std::optional<SystemSettingsWindowState>& state);
};

}  // namespace corvane
