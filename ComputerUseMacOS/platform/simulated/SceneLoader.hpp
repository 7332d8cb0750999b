#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ComputerUseMacOS/platform/simulated/DesktopState.hpp"

namespace corvane::simulated {

/// A permission as the scene gives it: granted from the start (1), never (none), or from the Nth probe on.
struct PermissionScript {
    std::optional<int> grantedFromProbe = 1;
};

/// What a scene file describes, ready to serve.
struct LoadedScene {
    DesktopState state;
    PermissionScript accessibility;
    PermissionScript screenRecording;
    std::set<std::string> missingSymbols;
};

/// Parses and checks a scene (format: docs/scene-format.md). Throws SceneError naming `sourceName`, the JSON
/// path and the problem; never recurses on the scene's own nesting.
LoadedScene loadScene(std::string_view text, const std::string& sourceName);

/// Parses a list of effects (the scene's "do" lists) against an already loaded desktop, for the test API.
Effects loadEffects(DesktopState& state, std::string_view text, const std::string& sourceName);

}  // namespace corvane::simulated
