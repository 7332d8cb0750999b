/*
 * Checks the session rules as plain decisions on values, without opening a socket: who claims a
 * session, when a token authenticates, when an existing file blocks the socket path, and when the
 * request loop stops. The tests share no state. Ownership is the one rule with memory, so its
 * calls form a sequence in which each result depends on the earlier ones; the others are tables of
 * cases or scripted input.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

#include "ComputerUseMacOSCore/transport/AgentConnectionRequestLoop.hpp"
#include "ComputerUseMacOSCore/transport/AgentSessionAuthentication.hpp"
#include "ComputerUseMacOSCore/transport/AgentSessionOwnership.hpp"
#include "ComputerUseMacOSCore/transport/UnixSocketPathSafety.hpp"

namespace corvane {
namespace {

using Registration = AgentSessionRegistration;

TEST(AgentSessionOwnership, FirstRegistrationClaimsLaterOnesAreRetainedAndDuplicatesRejected) {
    AgentSessionOwnership ownership;
    const AgentSessionConnectionID one{1}, two{2};

    // Passing false gets the connection rejected without using up the claim or recording its id,
    // so the same id can still claim on the next call.
    EXPECT_EQ(ownership.registerConnection(one, false), Registration::rejected);
    EXPECT_FALSE(ownership.wasClaimed);
    EXPECT_EQ(ownership.registerConnection(one, true), Registration::claimed);
    // An id that is already registered is rejected, not retained, even though it is the one that
    // made the claim.
    EXPECT_EQ(ownership.registerConnection(one, true), Registration::rejected);
    EXPECT_EQ(ownership.registerConnection(two, true), Registration::retained);

    ownership.disconnect(one);
    // Disconnecting an id that is no longer registered changes nothing: connection two must still
    // be there.
    ownership.disconnect(one);
    EXPECT_EQ(ownership.authenticatedConnections.size(), 1u);
    EXPECT_TRUE(ownership.authenticatedConnections.contains(two));
    ownership.disconnect(two);
    // The claim outlives every connection: a returning connection is retained, not claimed again.
    EXPECT_TRUE(ownership.wasClaimed);
    EXPECT_EQ(ownership.registerConnection(one, true), Registration::retained);
}

TEST(AgentSessionAuthentication, RequiresAuthorizedPeerAndEqualPresentTokens) {
    struct Case {
        const char* name;
        std::optional<std::string> expected;
        std::optional<std::string> presented;
        bool authorizedPeer;
        bool authenticated;
    };
    // Both tokens must be present as well as equal. Two empty optionals compare equal, so a bare
    // comparison would authenticate the "neither token" case. The explicit length of 4 keeps the
    // NUL inside the strings; a C string comparison would stop after "ab" and find them equal.
    const Case cases[] = {
        {"equal", "s3cret", "s3cret", true, true},
        {"foreign peer", "s3cret", "s3cret", false, false},
        {"different last byte", "s3cret", "s3cres", true, false},
        {"prefix of expected", "s3cret", "s3cre", true, false},
        {"expected is a prefix", "s3cret", "s3cret!", true, false},
        {"empty presented", "s3cret", "", true, false},
        {"embedded NUL is not an end", std::string("ab\0c", 4), std::string("ab\0d", 4), true, false},
        {"missing presented", "s3cret", std::nullopt, true, false},
        {"no expected token", std::nullopt, "s3cret", true, false},
        {"neither token", std::nullopt, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isAuthenticatedAgentSession(c.expected, c.presented, c.authorizedPeer), c.authenticated);
    }
}

TEST(UnixSocketPathSafety, OnlyAnAddressInUseByANonSocketIsRejected) {
    // Only the file type bits decide: both modes carry the permissions 0600.
    EXPECT_TRUE(UnixSocketPathSafety::isSocketMode(S_IFSOCK | 0600));
    EXPECT_FALSE(UnixSocketPathSafety::isSocketMode(S_IFREG | 0600));

    struct Case {
        const char* name;
        int bindErrno;
        std::optional<uint16_t> mode;
        bool reject;
    };
    // Rejection needs both the address-in-use error and a file known not to be a socket. With
    // EACCES the regular file is not the reason for the failure, and without a mode there is
    // nothing to judge.
    const Case cases[] = {
        {"regular file in the way", EADDRINUSE, S_IFREG | 0644, true},
        {"directory in the way", EADDRINUSE, S_IFDIR | 0755, true},
        {"stale or live socket", EADDRINUSE, S_IFSOCK | 0600, false},
        {"nothing found", EADDRINUSE, std::nullopt, false},
        {"another error", EACCES, S_IFREG | 0644, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UnixSocketPathSafety::shouldRejectExistingPathAfterBindFailure(c.bindErrno, c.mode), c.reject);
    }
}

TEST(AgentConnectionRequestLoop, StopsAtTheFirstMissingLineOrRefusedLine) {
    // An empty string is still a line and gets handled; only a missing value ends the input.
    // "never" would turn up among the handled lines if the loop read past the refusal.
    std::vector<std::optional<std::string>> input = {"a", "", "stop", "never"};
    std::size_t next = 0;
    std::vector<std::string> handled;
    AgentConnectionRequestLoop::run([&]() -> std::optional<std::string> { return input.at(next++); },
                                    [&](const std::string& line) {
                                        // Recorded before the verdict is returned, so the refused
                                        // "stop" is part of the expected list.
                                        handled.push_back(line);
                                        return line != "stop";
                                    });
    EXPECT_EQ(handled, (std::vector<std::string>{"a", "", "stop"}));

    input = {"only", std::nullopt, "never"};
    // The readers capture the index by reference, so the second run has to start it from zero
    // again.
    next = 0;
    handled.clear();
    AgentConnectionRequestLoop::run([&] { return input.at(next++); },
                                    [&](const std::string& line) {
                                        // This handler accepts every line, which leaves the
                                        // missing value as the only thing that can end the loop.
                                        handled.push_back(line);
                                        return true;
                                    });
    EXPECT_EQ(handled, (std::vector<std::string>{"only"}));
}

}  // namespace
}  // namespace corvane
