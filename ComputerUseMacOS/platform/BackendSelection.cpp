#include "ComputerUseMacOS/platform/BackendSelection.hpp"

#include <cstdlib>
#include <string>

#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"

namespace corvane {

std::unique_ptr<PlatformBackend> selectBackend() {
    const char* scenePath = std::getenv(sceneEnvironmentVariable);
    if (scenePath && *scenePath) return SimulatedDesktop::fromSceneFile(scenePath);
    return SimulatedDesktop::fromSceneText(embeddedDefaultScene(), "embedded default scene");
}

}  // namespace corvane
