#include <gtest/gtest.h>

#include "ComputerUseMacOS/apps/Apps.hpp"
#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "tests/apps/PlatformFakes.hpp"

namespace corvane {
namespace {

using testing::ListedApps;

RunningApplication app(int32_t pid, std::optional<std::string> name, std::optional<std::string> bundleId,
                       ActivationPolicy policy = ActivationPolicy::regular) {
    return testing::runningApp(pid, std::move(name), std::move(bundleId), policy);
}

class ProviderAppsTest : public ::testing::Test {
protected:
    // Runs after the member initialisers, so the provider already exists when the processes are
    // filled in.
    ProviderAppsTest() {
        workspace.apps = {
            app(10, "zeta", "com.example.zeta"),
            app(11, "Safari", "com.apple.Safari"),
            app(12, "Helper", "com.example.helper", ActivationPolicy::accessory),
            app(13, "Safari", "com.apple.safari"),  // second process of the same bundle, by letter case
            app(14, "", "com.example.unnamed"),
            app(15, "Gone", "com.example.gone"),
            app(16, "alpha", std::nullopt),
            app(17, "1Password", "com.1password.1password"),
            app(18, "Beta", "com.example.beta"),
            app(19, "Ended", "com.example.ended"),
        };
        // Positions count from zero in the list above: 8 is pid 18 and 9 is pid 19. An entry
        // inserted earlier would move both flags to other processes.
        workspace.apps[8].isActive = true;
        workspace.apps[9].isTerminated = true;
        workspace.gone = {15};
    }

    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& a : apps::listApps(provider.platform().workspace)) out.push_back(a.name + "/" + std::to_string(a.pid));
        return out;
    }
    // ADD_FAILURE records its failure without ending the function. An exception of another type is
    // not caught here and fails the test by itself.
    void expectError(const std::string& query, const char* code, const std::string& message) {
        SCOPED_TRACE(query);
        try {
            apps::resolveApp(provider.platform().workspace, query);
            ADD_FAILURE() << "resolved";
        } catch (const ProviderError& error) {
            EXPECT_EQ(error.code(), code);
            EXPECT_EQ(error.message(), message);
        }
    }

    std::unique_ptr<SimulatedDesktop> desktop = SimulatedDesktop::fromSceneText("{}", "empty");
    ListedApps workspace;
    Platform base = desktop->platform();
    Provider provider{Platform{base.accessibility, base.windowServer, base.events, workspace, base.pasteboard,
                               base.capture, base.permissions, base.privateEntryPoints, base.clock, base.description}};
};

TEST_F(ProviderAppsTest, ListsRegularLiveAppsOncePerBundleActiveFirstThenByName) {
    // Pid 18 leads as the active one. The rest sort by name ignoring letter case, otherwise pid 16
    // with its small first letter would follow pid 11. Left out are 12 (accessory), 13 (same
    // bundle as 11), 14 (empty name), 15 (gone) and 19 (terminated). Pid 17 is listed even though
    // resolving it is refused.
    EXPECT_EQ(names(), (std::vector<std::string>{"Beta/18", "1Password/17", "alpha/16", "Safari/11", "zeta/10"}));
    // Index 2 is pid 16, which has no bundle identifier: unknown values appear as null, they are
    // not left out.
    const nlohmann::json result = provider.handle("listApps", {});
    EXPECT_EQ(result["apps"][2], (nlohmann::json{{"name", "alpha"}, {"bundleId", nullptr}, {"pid", 16},
                                                 {"isRunning", true}, {"lastUsedAt", nullptr}, {"useCount", nullptr}}));
}

TEST_F(ProviderAppsTest, AppsWithoutBundleAreKeyedByPid) {
    // The third one's bundle identifier happens to equal the first one's key.
    workspace.apps = {app(20, "Tool", std::nullopt), app(21, "Tool", std::nullopt), app(22, "Other", "PID:20")};
    // Pids 20 and 21 have different keys, so both stay despite the shared name. Keys ignore letter
    // case, so "PID:20" repeats the key of pid 20 and pid 22 is dropped.
    EXPECT_EQ(names(), (std::vector<std::string>{"Tool/20", "Tool/21"}));
}

TEST_F(ProviderAppsTest, ResolvesNamesBundleIdsAndPids) {
    // Blanks and line feeds around the query are trimmed. Pids 11 and 13 both match, and the first
    // one wins.
    EXPECT_EQ(apps::resolveApp(provider.platform().workspace, " \n Safari\n ").pid, 11);
    EXPECT_EQ(apps::resolveApp(provider.platform().workspace, "SAFARI").pid, 11);
    EXPECT_EQ(apps::resolveApp(provider.platform().workspace, "COM.APPLE.SAFARI").pid, 11);
    EXPECT_EQ(apps::resolveApp(provider.platform().workspace, "pid:12").name, "Helper");  // accessory processes resolve by pid
    // Being in the gone list hides pid 15 from the listing but not from a lookup by pid, while the
    // terminated pid 19 is not found either way.
    EXPECT_EQ(apps::resolveApp(provider.platform().workspace, "pid:15").name, "Gone");
    expectError(" \n\t ", "invalid_argument", "app query must not be empty");
    expectError("Nothing", "app_not_found", "app 'Nothing' not found");
    expectError("pid:19", "app_not_found", "app 'pid:19' not found");
    // The number must fill the rest of the query: pid 14 exists, yet "14x" is not cut down to it.
    expectError("pid:14x", "app_not_found", "app 'pid:14x' not found");
    // Zero, a negative number, letters, no digits and a value beyond int32_t all end as an
    // ordinary "not found", not as a parse error or a wrapped pid.
    for (const char* query : {"pid:0", "pid:-3", "pid:abc", "pid:", "pid:99999999999"}) {
        expectError(query, "app_not_found", "app '" + std::string(query) + "' not found");
    }
}

TEST_F(ProviderAppsTest, RefusesBlockedApps) {
    // No process in the workspace has this bundle identifier, so the refusal does not depend on
    // the application running.
    expectError("com.bitwarden.desktop", "app_blocked", "app 'com.bitwarden.desktop' is blocked for safety");
    expectError("COM.1PASSWORD.1PASSWORD", "app_blocked", "app 'com.1password.1password' is blocked for safety");
    // A name or a pid does not show the bundle, so the process it resolves to must be checked as
    // well. The message then gives the bundle identifier in place of the query.
    expectError("1password", "app_blocked", "app 'com.1password.1password' is blocked for safety");
    expectError("pid:17", "app_blocked", "app 'com.1password.1password' is blocked for safety");
}

TEST(AppDescriptorFlags, ManualAccessibilityAndBrowsers) {
    struct Case {
        const char* name;
        std::optional<std::string> bundleId;
        bool manual;
        bool browser;
    };
    // A name alone can mark a browser: row five has no bundle identifier and row six an unrelated
    // one. Neither gets the manual mode that way.
    const std::vector<Case> cases = {
        {"Google Chrome", "com.google.Chrome.canary", true, true},
        {"Slack", "com.tinyspeck.slackmacgap", true, false},
        {"Notion", "notion.id.helper", false, false},
        {"Safari", "com.apple.Safari", false, true},
        {"Zen", std::nullopt, false, true},
        {"Microsoft Edge Beta", "com.example.other", false, true},
        {"Notes", "com.apple.Notes", false, false},
        {"Tool", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AppDescriptor app{c.name, c.bundleId, 1, {}};
        EXPECT_EQ(app.needsManualAccessibilityMode(), c.manual);
        EXPECT_EQ(app.isKnownBrowser(), c.browser);
    }
}

}  // namespace
}  // namespace corvane
