#pragma once

#include <cstdint>
#include <functional>

namespace corvane {

/// The identity of one accepted connection. Identities start at 1 and grow by one per connection; 0 is never
/// handed out.
struct AgentSessionConnectionID {
    uint64_t rawValue = 0;

    friend bool operator==(AgentSessionConnectionID a, AgentSessionConnectionID b) { return a.rawValue == b.rawValue; }
};

}  // namespace corvane

template <>
struct std::hash<corvane::AgentSessionConnectionID> {
    std::size_t operator()(corvane::AgentSessionConnectionID id) const noexcept {
        return std::hash<uint64_t>{}(id.rawValue);
    }
};
