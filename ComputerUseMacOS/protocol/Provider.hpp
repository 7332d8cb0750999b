#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/apps/AppDescriptor.hpp"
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

    /// The user's regular running applications, one per bundle identifier (or process without one), the
    /// active one first, then by localized case-insensitive name, ties in platform order.
    std::vector<AppDescriptor> listApps();
    /// The application a query names: "pid:" and a positive process id, else a name or bundle identifier
    /// matched without regard to case. Throws "invalid_argument", "app_not_found" or "app_blocked".
    AppDescriptor resolveApp(const std::string& query);
    /// Throws "app_blocked" when the application's bundle identifier is on the block list.
    void rejectBlockedApp(const AppDescriptor& app);

    static constexpr float messagingTimeoutSeconds = 3.0f;

private:
    nlohmann::json handshake(const Params& params);
    nlohmann::json listAppsResult(const Params& params);
    nlohmann::json listWindowsResult(const Params& params);

    Platform platform_;
    std::once_flag privateSymbolsOnce_;
    std::optional<PrivateSymbols> privateSymbols_;
};

}  // namespace corvane
