#pragma once

#include <unordered_set>

#include "ComputerUseMacOSCore/transport/AgentSessionConnectionID.hpp"
#include "ComputerUseMacOSCore/transport/AgentSessionRegistration.hpp"

namespace corvane {

/// Which connections are authenticated, and whether any ever was. Not synchronised: its owner guards it.
struct AgentSessionOwnership {
    std::unordered_set<AgentSessionConnectionID> authenticatedConnections;
    /// Becomes true with the first successful registration and never goes back.
    bool wasClaimed = false;

    AgentSessionRegistration registerConnection(AgentSessionConnectionID connectionID, bool authenticated);
    /// Forgets the connection; no effect when it is not registered.
    void disconnect(AgentSessionConnectionID connectionID);
};

}  // namespace corvane
