/*
 * Builds the path of a named scene under the CORVANE_TEST_DATA_DIR macro and loads it as a desktop
 * the caller owns, for the tests that share scene files.
 */
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"

namespace corvane::testing {

inline std::string simulatedScenePath(const std::string& name) {
    return std::string(CORVANE_TEST_DATA_DIR) + "/simulated/scenes/" + name;
}

inline std::unique_ptr<SimulatedDesktop> loadSimulatedScene(const std::string& name) {
    return SimulatedDesktop::fromSceneFile(simulatedScenePath(name));
}

}  // namespace corvane::testing
