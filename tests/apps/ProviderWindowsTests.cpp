#include <gtest/gtest.h>

#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "tests/apps/PlatformFakes.hpp"

namespace corvane {
namespace {

class ProviderWindowsTest : public ::testing::Test {
protected:
    ProviderWindowsTest() {
        workspace.apps = {testing::runningApp(7, "Writer", std::nullopt), testing::runningApp(8, "Panels", "org.x.p")};
        // The screens lie side by side, the second starting at x 1440 where the first ends.
        screens.list = {Screen{{{0, 0}, {1440, 900}}, {}, 2.0, 1}, Screen{{{1440, 0}, {1920, 1080}}, {}, 1.0, 2}};
    }
    static WindowInfo window(int32_t pid, uint32_t number, int layer, nlohmann::json bounds,
                             nlohmann::json extra = nlohmann::json::object()) {
        WindowInfo info = {{"kCGWindowOwnerPID", pid}, {"kCGWindowNumber", number}, {"kCGWindowLayer", layer},
                           {"kCGWindowBounds", bounds}};
        // Merged last, so a key in extra replaces the value set above.
        info.update(extra);
        return info;
    }
    nlohmann::json listWindows(const char* query) {
        return provider.handle("listWindows", {{"app", JSONValue::string(query)}});
    }

    testing::ListedApps workspace;
    testing::ListedWindows windows;
    testing::ListedScreens screens;
    std::unique_ptr<SimulatedDesktop> desktop = SimulatedDesktop::fromSceneText("{}", "empty");
    Platform base = desktop->platform();
    Provider provider{Platform{base.accessibility, windows, base.events, workspace, base.pasteboard, screens,
                               base.permissions, base.privateEntryPoints, base.clock, base.description}};
};

TEST_F(ProviderWindowsTest, ListsLayerZeroCandidatesWithRoundedBounds) {
    // Window 32 is dropped for its layer and 34 for its owner. Window 33 comes before 31 although
    // it is listed later, being titled, on screen, fully opaque and larger.
    windows.list = std::vector<WindowInfo>{
        window(7, 31, 0, {{"X", 99.5}, {"Y", -0.5}, {"Width", 300.5}, {"Height", 200.49}},
               {{"kCGWindowIsOnscreen", false}, {"kCGWindowAlpha", 0.5}}),
        window(7, 32, 3, {{"X", 0}, {"Y", 0}, {"Width", 900}, {"Height", 900}}),
        window(7, 33, 0, {{"X", -5000}, {"Y", 0}, {"Width", 800}, {"Height", 600}}, {{"kCGWindowName", "Draft"}}),
        window(8, 34, 0, {{"X", 0}, {"Y", 0}, {"Width", 800}, {"Height", 600}}),
    };
    const nlohmann::json result = listWindows("writer");
    EXPECT_EQ(result["app"], (nlohmann::json{{"name", "Writer"}, {"bundleId", nullptr}, {"pid", 7},
                                             {"isRunning", true}, {"lastUsedAt", nullptr}, {"useCount", nullptr}}));
    // Halves round away from zero: 99.5 gives 100, -0.5 gives -1 and 300.5 gives 301, while 200.49
    // gives 200. isOffscreen follows the window server's flag and not the position: window 33 at x
    // -5000 touches no screen, so its screenIndex is null, yet without the flag it counts as on
    // screen. Window 31 is the reverse.
    EXPECT_EQ(result["windows"], nlohmann::json::parse(R"([
        {"index": 0, "app": {"name": "Writer", "bundleId": null, "pid": 7}, "id": 33, "title": "Draft",
         "x": -5000, "y": 0, "width": 800, "height": 600, "isMinimized": false, "isOffscreen": false,
         "screenIndex": null, "isMain": null, "platform": {"layer": 0, "alpha": 1.0}},
        {"index": 1, "app": {"name": "Writer", "bundleId": null, "pid": 7}, "id": 31, "title": "",
         "x": 100, "y": -1, "width": 301, "height": 200, "isMinimized": false, "isOffscreen": true,
         "screenIndex": 0, "isMain": null, "platform": {"layer": 0, "alpha": 0.5}}
    ])"));
}

TEST_F(ProviderWindowsTest, AppsWithoutNormalWindowsListNoneAndBadQueriesFail) {
    windows.list = std::vector<WindowInfo>{window(8, 40, 8, {{"X", 0}, {"Y", 0}, {"Width", 800}, {"Height", 600}})};
    // The application is found but its one window is on layer 8, which gives an empty array and
    // not an error.
    EXPECT_EQ(listWindows("Panels")["windows"], nlohmann::json::array());
    try {
        // Without the app argument the request fails before any lookup by name.
        provider.handle("listWindows", {});
        ADD_FAILURE();
    } catch (const ProviderError& error) {
        EXPECT_EQ(error.code(), "invalid_argument");
        EXPECT_EQ(error.message(), "missing app");
    }
    EXPECT_THROW(listWindows("Nobody"), ProviderError);
}

}  // namespace
}  // namespace corvane
