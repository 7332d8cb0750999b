#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>

#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/protocol/Response.hpp"
#include "ComputerUseMacOS/transport/RequestHandling.hpp"

namespace corvane {
namespace {

TEST(HandleRequest, ChecksTokenThenPeerAndKeepsDeniedTerminateAndTheHandshakeOffTheProviderLock) {
    auto backend = SimulatedDesktop::fromSceneText(embeddedDefaultScene(), "default");
    Provider provider(backend->platform());
    std::mutex lock;
    int terminations = 0;
    const std::optional<std::string> expected = "right";

    struct Case {
        const char* name;
        std::string method;
        std::optional<std::string> token;
        bool authorizedPeer;
        std::string response;
        std::optional<std::string> refusal = std::nullopt;
    };
    const Case cases[] = {
        {"missing token", "handshake", std::nullopt, true,
         R"({"error":{"code":"permission_denied","message":"invalid computer-use agent token"},"id":9,"ok":false})"},
        {"wrong token from a foreign peer", "handshake", "wrong", false,
         R"({"error":{"code":"permission_denied","message":"invalid computer-use agent token"},"id":9,"ok":false})"},
        {"right token from a foreign peer", "terminate", "right", false,
         R"({"error":{"code":"permission_denied","message":"computer-use agent peer is not authorized"},"id":9,"ok":false})"},
        {"a line no request can carry, with the wrong token", "terminate", "wrong", true,
         R"({"error":{"code":"permission_denied","message":"invalid computer-use agent token"},"id":9,"ok":false})",
         "why"},
        {"a line no request can carry", "terminate", "right", true,
         R"({"error":{"code":"invalid_argument","message":"why"},"id":9,"ok":false})", "why"},
        {"terminate", "terminate", "right", true, R"({"id":9,"ok":true,"result":{"ok":true}})"},
    };
    const std::string handshake = encodeResponse(successResponse(9, provider.handle("handshake", {}))).value();
    // The provider lock is held throughout: none of these may wait for it.
    std::unique_lock held(lock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request request{9, c.method, {}, c.token, c.refusal};
        auto response = handleRequest(provider, lock, request, expected, c.authorizedPeer, [&] { ++terminations; });
        EXPECT_EQ(encodeResponse(response), c.response);
    }
    EXPECT_EQ(terminations, 1);
    // Another connection's request holds the lock while it waits on an application: the handshake still answers.
    auto answered = std::async(std::launch::async, [&] {
        return handleRequest(provider, lock, Request{9, "handshake", {}, "right", std::nullopt}, expected, true, [] {});
    });
    const bool withoutTheLock = answered.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    held.unlock();  // a handshake that waits for the lock answers now, so the test ends either way
    EXPECT_TRUE(withoutTheLock) << "the handshake waited for the provider lock";
    EXPECT_EQ(encodeResponse(answered.get()), handshake);
}

TEST(HandleRequest, AnAcceptedHandshakeIsAnsweredFromItsWrittenTextAsTheGeneralPathWouldAnswerIt) {
    auto backend = SimulatedDesktop::fromSceneText(embeddedDefaultScene(), "default");
    Provider provider(backend->platform());
    std::mutex lock;
    const std::optional<std::string> expected = "right";
    for (int64_t id : {int64_t{0}, int64_t{-7}, INT64_MAX}) {
        SCOPED_TRACE(id);
        const Request request{id, "handshake", {}, "right", std::nullopt};
        EXPECT_EQ(encodedFixedAnswer(provider, request, expected, true),
                  encodeResponse(handleRequest(provider, lock, request, expected, true, [] {})));
    }
    // Everything else, refusals included, takes the general path.
    EXPECT_FALSE(encodedFixedAnswer(provider, Request{1, "handshake", {}, "wrong", std::nullopt}, expected, true));
    EXPECT_FALSE(encodedFixedAnswer(provider, Request{1, "handshake", {}, std::nullopt, std::nullopt}, expected, true));
    EXPECT_FALSE(encodedFixedAnswer(provider, Request{1, "handshake", {}, "right", std::nullopt}, std::nullopt, true));
    EXPECT_FALSE(encodedFixedAnswer(provider, Request{1, "handshake", {}, "right", std::nullopt}, expected, false));
    EXPECT_FALSE(encodedFixedAnswer(provider, Request{1, "listApps", {}, "right", std::nullopt}, expected, true));
    EXPECT_FALSE(encodedFixedAnswer(provider, Request{1, "handshake", {}, "right", "a number is out of range"},
                                    expected, true));
}

TEST(HandleRequest, RunsMethodsUnderTheLockAndReportsTheirErrors) {
    auto backend = SimulatedDesktop::fromSceneText(embeddedDefaultScene(), "default");
    Provider provider(backend->platform());
    std::mutex lock;
    const std::optional<std::string> expected = "right";

    auto handshake =
        handleRequest(provider, lock, Request{1, "handshake", {}, "right", std::nullopt}, expected, true, [] {});
    EXPECT_EQ(handshake["result"]["provider"], "corvane-computer-use-macos");
    auto unknown = handleRequest(provider, lock, Request{2, "nope", {}, "right", std::nullopt}, expected, true, [] {});
    EXPECT_EQ(unknown["error"]["code"], "invalid_argument");
    EXPECT_TRUE(lock.try_lock()) << "released after a failure";
    lock.unlock();
}

}  // namespace
}  // namespace corvane
