#include "ComputerUseMacOS/apps/Apps.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "ComputerUseMacOS/ProviderConstants.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane::apps {
namespace {

bool isBlocked(std::string_view bundleId) {
    return std::find(blockedBundleIds.begin(), blockedBundleIds.end(), bundleId) != blockedBundleIds.end();
}

/// The process id of a "pid:N" query with N a positive decimal 32-bit number.
std::optional<int32_t> queriedPid(std::string_view query) {
    if (!query.starts_with("pid:")) return std::nullopt;
    std::string_view digits = query.substr(4);
    // One leading plus is removed because from_chars accepts none: "pid:+42" gives 42, while
    // "pid:++42" and "pid:-42" are turned away on the next line.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
    int32_t pid = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The digits must fill the whole rest of the query and fit 32 bits. "pid:12x" and
    // "pid:2147483648" both give nothing, and resolveApp then treats the text as a name.
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

AppDescriptor describe(const RunningApplication& app) {
    return AppDescriptor{app.localizedName.value_or(""), app.bundleIdentifier, app.pid, app};
}

}  // namespace

std::vector<AppDescriptor> listApps(Workspace& workspace) {
    std::vector<AppDescriptor> apps;
    std::set<std::string> seen;
    for (const RunningApplication& app : workspace.runningApplications()) {
        if (app.isTerminated || app.activationPolicy != ActivationPolicy::regular) continue;
        if (!app.localizedName || app.localizedName->empty()) continue;
        if (app.pid <= 0 || !workspace.processExists(app.pid)) continue;
        const std::string pidKey = "pid:" + std::to_string(app.pid);
        const std::string key = UnicodeText::lowercased(
            workspace.everyProcessIsAnApplication() ? pidKey : app.bundleIdentifier.value_or(pidKey));
        if (!seen.insert(key).second) continue;
        apps.push_back(describe(app));
    }
    std::stable_sort(apps.begin(), apps.end(), [](const AppDescriptor& a, const AppDescriptor& b) {
        if (a.app.isActive != b.app.isActive) return a.app.isActive;
        return UnicodeText::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    return apps;
}

AppDescriptor resolveApp(Workspace& workspace, const std::string& rawQuery) {
    const std::string query = UnicodeText::trimmed(rawQuery);
    if (query.empty()) throw ProviderError::coded("invalid_argument", "app query must not be empty");
    const auto notFound = [&] { return ProviderError::coded("app_not_found", "app '" + query + "' not found"); };

    if (const std::optional<int32_t> pid = queriedPid(query)) {
        const std::optional<RunningApplication> app = workspace.runningApplication(*pid);
        // An empty name passes here, and so does any activation policy, unlike in listApps.
        if (!app || app->isTerminated || !app->localizedName) throw notFound();
        AppDescriptor descriptor = describe(*app);
        rejectBlockedApp(descriptor);
        return descriptor;
    }
    // Tested before the search, so a listed identifier is refused even when that application is
    // not running.
    if (isBlocked(query)) throw ProviderError::coded("app_blocked", "app '" + query + "' is blocked for safety");
    for (AppDescriptor& app : listApps(workspace)) {
        if (UnicodeText::caseInsensitiveEqual(app.name, query) ||
            (app.bundleId && UnicodeText::caseInsensitiveEqual(*app.bundleId, query))) {
            // The first match in listing order wins, so of two applications with the same name the
            // active one is taken.
            rejectBlockedApp(app);
            return std::move(app);
        }
    }
    throw notFound();
}

void rejectBlockedApp(const AppDescriptor& app) {
    if (app.bundleId && isBlocked(*app.bundleId)) {
        throw ProviderError::coded("app_blocked", "app '" + *app.bundleId + "' is blocked for safety");
    }
}

nlohmann::json listAppsMethod(ProviderContext& context, const Params&) {
    nlohmann::json apps = nlohmann::json::array();
    for (const AppDescriptor& app : listApps(context.platform.workspace)) apps.push_back(app.entry());
    return {{"apps", std::move(apps)}};
}

}  // namespace corvane::apps
