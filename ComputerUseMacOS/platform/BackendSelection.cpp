/*
 * Turns two environment variables into a backend: the backend name is settled first, and the scene
 * is looked up only when the simulated desktop is chosen. An unknown or unavailable backend throws
 * instead of falling back to the simulation.
 */
#include "ComputerUseMacOS/platform/BackendSelection.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#ifdef CORVANE_HAS_NATIVE_DESKTOP
#include "ComputerUseMacOS/platform/native/NativeDesktop.hpp"
#endif

namespace corvane {

std::unique_ptr<PlatformBackend> selectBackend() {
    const char* backend = std::getenv(backendEnvironmentVariable);
    if (backend && std::string(backend) == "native") {
#ifdef CORVANE_HAS_NATIVE_DESKTOP
        return NativeDesktop::connect();
#else
        throw std::runtime_error("this build has no native desktop backend (libatspi and Xlib were not found)");
#endif
    }
    // An empty value passes as if unset, but the match is exact, so "Native" with a capital
    // throws.
    if (backend && *backend && std::string(backend) != "simulated") {
        throw std::runtime_error(std::string(backendEnvironmentVariable) + " must be \"native\" or \"simulated\", not \"" +
                                 backend + "\"");
    }
    const char* scenePath = std::getenv(sceneEnvironmentVariable);
    if (scenePath && *scenePath) return SimulatedDesktop::fromSceneFile(scenePath);
    return SimulatedDesktop::fromSceneText(embeddedDefaultScene(), "embedded default scene");
}

}  // namespace corvane
