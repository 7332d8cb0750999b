#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// Compares a presented secret with the expected one in time that depends only on the expected secret's
/// length, so that response timing reveals nothing about how much of a guess was right.
bool tokensMatch(std::string_view expected, std::string_view presented);

/// True exactly when the peer is authorized and both tokens are present and equal. An absent expected token
/// authenticates nothing.
bool isAuthenticatedAgentSession(const std::optional<std::string>& expectedToken,
                                 const std::optional<std::string>& requestToken, bool authorizedPeer);

}  // namespace corvane
