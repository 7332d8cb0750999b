#pragma once

#include <memory>

#include "ComputerUseMacOS/platform/Platform.hpp"

namespace corvane {

/// Names a scene file for the simulated desktop.
inline constexpr const char* sceneEnvironmentVariable = "CORVANE_COMPUTER_USE_SCENE";

/// The backend this process serves: the simulated desktop loaded from the scene file named by
/// CORVANE_COMPUTER_USE_SCENE when it is set and not empty, else the embedded default scene (this build has
/// no native backend). Throws SceneError when the scene cannot be loaded.
std::unique_ptr<PlatformBackend> selectBackend();

}  // namespace corvane
