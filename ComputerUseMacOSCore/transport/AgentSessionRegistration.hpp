#pragma once

namespace corvane {

/// What registering an authenticated connection did to the process's session.
enum class AgentSessionRegistration {
    rejected,  ///< not authenticated, or already registered
    claimed,   ///< the first connection ever registered: it claims the process
    retained,  ///< registered after the process was claimed
};

}  // namespace corvane
