#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "support/ObservationScenes.hpp"
#include "support/RequestParams.hpp"

namespace corvane {
namespace {

namespace scenes = ObservationScenes;

/// get-app-state results compared byte for byte with recordings in tests/observation/recordings, so that a
/// change to how the walk reads cannot change what it answers. CORVANE_UPDATE_RECORDINGS=1 rewrites them;
/// read the diff before committing one.
class RecordedObservationTest : public ::testing::Test {
protected:
    /// The result without its random snapshot id, its tree text written out after it for readable diffs.
    static std::string recorded(nlohmann::json result) {
        nlohmann::json& snapshot = result["snapshot"];
        snapshot.erase("id");
        const std::string tree = snapshot["treeText"];
        snapshot.erase("treeText");
        return result.dump(1) + "\n--- tree text ---\n" + tree + "\n";
    }

    static void compare(const std::string& name, const std::string& actual) {
        const std::string path = std::string(CORVANE_TEST_DATA_DIR) + "/observation/recordings/" + name + ".txt";
        if (const char* update = std::getenv("CORVANE_UPDATE_RECORDINGS"); update && std::string(update) == "1") {
            std::ofstream(path, std::ios::binary) << actual;
            return;
        }
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file) << "no recording " << path;
        std::stringstream expected;
        expected << file.rdbuf();
        EXPECT_TRUE(expected.str() == actual) << name << " differs from its recording; got:\n" << actual;
    }

    static std::string observe(Provider& provider, const nlohmann::json& request) {
        nlohmann::json params = request;
        params["noScreenshot"] = true;
        return recorded(provider.handle("getAppState", requestParams(params)));
    }
};

TEST_F(RecordedObservationTest, DefaultDesktopEveryWindowTwice) {
    auto desktop = SimulatedDesktop::fromSceneText(embeddedDefaultScene(), "default");
    Provider provider(desktop->platform());
    std::string out;
    // The second round observes windows the cache already knows, so carried-over indexes are recorded too.
    for (int round = 0; round < 2; ++round) {
        for (const char* app : {"Scribe", "Chrome", "Preferences", "Files"}) {
            for (int window = 0; window < 2; ++window) {
                try {
                    out += observe(provider, {{"app", app}, {"windowIndex", window}});
                } catch (const std::exception& error) {
                    out += std::string("error: ") + error.what() + "\n";
                }
            }
        }
    }
    compare("default-desktop", out);
}

TEST_F(RecordedObservationTest, GeneratedScenes) {
    const struct {
        const char* name;
        std::string scene;
    } cases[] = {
        {"sections", scenes::sections()},
        {"wrapped-0", scenes::wrappedButtons(0)},
        {"wrapped-60", scenes::wrappedButtons(60)},
        {"wrapped-30-web", scenes::wrappedButtons(30, true)},
        {"chain-1000", scenes::groupChain(1000)},
        {"chain-1100", scenes::groupChain(1100)},
        {"table-6666", scenes::longTable(6666, 3000)},
        {"table-scrolled-away", scenes::longTable(100, 500)},
    };
    for (const auto& c : cases) {
        auto desktop = SimulatedDesktop::fromSceneText(c.scene, c.name);
        Provider provider(desktop->platform());
        compare(c.name, observe(provider, {{"app", "Bench"}}));
    }
}

}  // namespace
}  // namespace corvane
