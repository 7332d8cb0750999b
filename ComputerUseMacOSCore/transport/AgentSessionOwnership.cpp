/*
 * Admits authenticated connections and distinguishes the first one, which claims the session, from
 * later ones, which are retained.
 */
#include "ComputerUseMacOSCore/transport/AgentSessionOwnership.hpp"

namespace corvane {

AgentSessionRegistration AgentSessionOwnership::registerConnection(AgentSessionConnectionID connectionID,
                                                                   bool authenticated) {
    if (!authenticated) return AgentSessionRegistration::rejected;
    // insert reports false for an identity already in the set, so a repeated registration is
    // rejected, not retained.
    if (!authenticatedConnections.insert(connectionID).second) return AgentSessionRegistration::rejected;
    if (wasClaimed) return AgentSessionRegistration::retained;
    wasClaimed = true;
    return AgentSessionRegistration::claimed;
}

void AgentSessionOwnership::disconnect(AgentSessionConnectionID connectionID) {
    // wasClaimed stays set, so a connection registering after this one left is retained.
    authenticatedConnections.erase(connectionID);
}

}  // namespace corvane
