#pragma once

#include <memory>

#include "ComputerUseMacOS/platform/Platform.hpp"

namespace corvane {

/// Names a scene file for the simulated desktop.
inline constexpr const char* sceneEnvironmentVariable = "CORVANE_COMPUTER_USE_SCENE";

/// Chooses the backend: "native" for the running Linux desktop (where the build has it), "simulated" or unset
/// for the simulated desktop.
inline constexpr const char* backendEnvironmentVariable = "CORVANE_COMPUTER_USE_BACKEND";

/// The backend this process serves: the native desktop when CORVANE_COMPUTER_USE_BACKEND is "native" (throws
/// std::runtime_error with one line naming what is missing when the display or the accessibility bus cannot be
/// reached); else the simulated desktop loaded from the scene file named by CORVANE_COMPUTER_USE_SCENE when it
/// is set and not empty, else the embedded default scene. Throws SceneError when the scene cannot be loaded.
std::unique_ptr<PlatformBackend> selectBackend();

}  // namespace corvane
