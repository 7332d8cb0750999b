/*
 * Wires the agent's runtime to a main queue and blocks until that queue ends.
 */
#include "ComputerUseMacOS/runtime/AgentMode.hpp"

#include "ComputerUseMacOS/runtime/AgentRuntime.hpp"
#include "ComputerUseMacOS/runtime/MainQueue.hpp"

namespace corvane {

int runAgentMode(const std::string& socketPath, const std::string& token, PlatformBackend& backend) {
    // Declared before the runtime, which keeps a reference to it, so it is destroyed after it.
    MainQueue mainQueue;
    AgentRuntime runtime(socketPath, token, backend.platform(), mainQueue);
    mainQueue.run(runtime);
    return 0;
}

}  // namespace corvane
