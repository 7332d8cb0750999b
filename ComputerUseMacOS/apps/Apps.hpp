#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/apps/AppDescriptor.hpp"
#include "ComputerUseMacOS/context/ProviderContext.hpp"
#include "ComputerUseMacOS/platform/Platform.hpp"
#include "ComputerUseMacOS/protocol/JSONValue.hpp"

namespace corvane::apps {

// Applications and windows: what the other areas may ask of this one, and its methods.

/// The user's regular running applications, one per bundle identifier (or process without one), the active one
/// first, then by localized case-insensitive name, ties in platform order.
std::vector<AppDescriptor> listApps(Workspace& workspace);

/// The application a query names: "pid:" and a positive process id, else a name or bundle identifier matched
/// without regard to case. Throws "invalid_argument", "app_not_found" or "app_blocked".
AppDescriptor resolveApp(Workspace& workspace, const std::string& query);

/// Throws "app_blocked" when the application's bundle identifier is on the block list.
void rejectBlockedApp(const AppDescriptor& app);

/// "listApps": {"apps": [application entries]}.
nlohmann::json listAppsMethod(ProviderContext& context, const Params& params);

/// "listWindows": {"app": application entry, "windows": [window entries]}.
nlohmann::json listWindowsMethod(ProviderContext& context, const Params& params);

}  // namespace corvane::apps
