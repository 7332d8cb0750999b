/*
 * Drives a Provider over a simulated desktop through handle, which takes a method name and
 * parameters and returns JSON or throws. The handshake answer is compared in full, then checked
 * again on a desktop that lacks a private entry point, and names that are not methods must be
 * refused.
 */
#include <gtest/gtest.h>

#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"

namespace corvane {
namespace {

TEST(Provider, HandshakeIsTheExactCapabilityDescription) {
    auto desktop = SimulatedDesktop::fromSceneText("{}", "test");
    Provider provider(desktop->platform());
    // Compared as parsed JSON, so key order and spacing do not count, but an added, missing or
    // changed capability fails the test.
    const auto expected = nlohmann::json::parse(R"({
      "platform": "darwin", "provider": "corvane-computer-use-macos", "providerVersion": "1.0.0",
      "protocolVersion": 1,
      "supports": {
        "apps": {"list": true, "bundleIds": true, "pids": true},
        "windows": {"list": true, "targetById": true, "targetByIndex": true, "focus": false, "moveResize": false},
        "observation": {"screenshot": true, "annotatedScreenshot": false, "elementFrames": true, "ocr": false,
                        "disabledState": true},
        "actions": {"click": true, "typeText": true, "typeTextElement": true, "pressKey": true, "hotkey": true,
                    "pasteText": true, "scroll": true, "drag": true, "setValue": true, "performAction": true},
        "surfaces": {"menus": false, "dialogs": false, "dock": false, "menubar": false},
        "input": {"background": true}
      }})");
    EXPECT_EQ(provider.handle("handshake", {}), expected);
}

TEST(Provider, BackgroundInputFollowsTheEntryPoints) {
    // With this one entry point missing, the same handshake must report background input as false
    // instead of true.
    auto desktop =
        SimulatedDesktop::fromSceneText(R"({"privateEntryPoints": {"missing": ["SLPSPostEventRecordTo"]}})", "test");
    Provider provider(desktop->platform());
    EXPECT_EQ(provider.handle("handshake", {})["supports"]["input"]["background"], false);
}

TEST(Provider, UnknownMethodsAreInvalidArguments) {
    auto desktop = SimulatedDesktop::fromSceneText("{}", "test");
    Provider provider(desktop->platform());
    // Names match exactly: a capital, an empty name or a trailing blank is refused. So is
    // terminate, which the agent runtime's tests do get an answer to.
    for (const char* method : {"Handshake", "", "terminate", "handshake "}) {
        SCOPED_TRACE(method);
        try {
            provider.handle(method, {});
            ADD_FAILURE() << "accepted";
        } catch (const ProviderError& error) {
            EXPECT_EQ(error, ProviderError::coded("invalid_argument", std::string("unknown method '") + method + "'"));
        }
    }
}

}  // namespace
}  // namespace corvane
