#pragma once

#include <cstdint>

namespace corvane {

/// Whom a connection's peer may be: only the user the process runs as.
struct PeerCredentialTrust {
    static bool isAuthorized(uint32_t peerUid, uint32_t ownUid) { return peerUid == ownUid; }
};

}  // namespace corvane
