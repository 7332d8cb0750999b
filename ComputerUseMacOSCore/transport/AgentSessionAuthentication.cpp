#include "ComputerUseMacOSCore/transport/AgentSessionAuthentication.hpp"

#include <cstddef>

namespace corvane {

bool tokensMatch(std::string_view expected, std::string_view presented) {
    // Every byte of the expected token is visited whatever the presented one holds; differences are OR-ed
    // together instead of ending the loop early.
    unsigned char difference = expected.size() == presented.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char other = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
        difference |= static_cast<unsigned char>(static_cast<unsigned char>(expected[i]) ^ other);
    }
    return difference == 0;
}

bool isAuthenticatedAgentSession(const std::optional<std::string>& expectedToken,
                                 const std::optional<std::string>& requestToken, bool authorizedPeer) {
    if (!authorizedPeer || !expectedToken || !requestToken) return false;
    return tokensMatch(*expectedToken, *requestToken);
}

}  // namespace corvane
