#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/platform/Platform.hpp"
#include "ComputerUseMacOS/protocol/JSONValue.hpp"
#include "ComputerUseMacOSCore/input/PrivateSymbols.hpp"

namespace corvane {

/// Executes protocol methods. The transport calls `handle` under the provider lock, so at most one method runs
/// at a time; nothing here locks on its own.
class Provider {
public:
    /// Sets the accessibility messaging timeout of the system-wide element to 3.0 s.
    explicit Provider(Platform platform);

    /// Runs the method of that exact name; throws ProviderError (unknown method: "invalid_argument").
    nlohmann::json handle(const std::string& method, const Params& params);

    /// The capability description; "input"."background" is evaluated on every call.
    nlohmann::json providerHandshake();

    /// The background-input entry points, resolved on first use.
    const PrivateSymbols& privateSymbols();

    Platform& platform() { return platform_; }

    static constexpr float messagingTimeoutSeconds = 3.0f;

private:
    nlohmann::json handshake(const Params& params);

    Platform platform_;
    std::once_flag privateSymbolsOnce_;
    std::optional<PrivateSymbols> privateSymbols_;
};

}  // namespace corvane
