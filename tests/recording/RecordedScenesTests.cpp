#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ComputerUseClient/ClientOutput.hpp"
#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"
#include "support/FileText.hpp"
#include "support/PngDecoding.hpp"
#include "support/RequestParams.hpp"

namespace corvane {
namespace {

using testing::readText;

class RecordedScene : public ::testing::TestWithParam<const char*> {
protected:
    std::string path(const char* suffix) const {
        return std::string(CORVANE_SOURCE_DIR) + "/scenes/recorded/" + GetParam() + suffix;
    }
};

// scripts/record-scenes recorded these windows of real applications on the headless desktop; the simulated
// desktop replays each with the tree text the native backend rendered then and the pixels it captured.
TEST_P(RecordedScene, ReplaysWithTheRecordedTreeTextAndPixels) {
    const nlohmann::json scene = nlohmann::json::parse(readText(path(".json")));
    const int64_t pid = scene["applications"][0]["pid"];
    const int64_t windowId = scene["windowList"][0]["number"];
    std::unique_ptr<SimulatedDesktop> desktop = SimulatedDesktop::fromSceneFile(path(".json"));
    Provider provider(desktop->platform());
    const nlohmann::json state =
        provider.handle("getAppState", requestParams({{"app", "pid:" + std::to_string(pid)}, {"windowId", windowId}}));
    EXPECT_EQ(state["snapshot"]["treeText"].get<std::string>(), readText(path(".tree.txt")));

    const std::optional<std::string> png = client::screenshotBytes(state);
    ASSERT_TRUE(png);
    const std::optional<Bitmap> shown = testing::decodePng(reinterpret_cast<const uint8_t*>(png->data()), png->size());
    const std::optional<Bitmap> recorded = testing::readPngFile(path(".png"));
    ASSERT_TRUE(shown && recorded);
    EXPECT_EQ(shown->width, recorded->width);
    EXPECT_EQ(shown->height, recorded->height);
    EXPECT_TRUE(shown->rgba == recorded->rgba);
}

INSTANTIATE_TEST_SUITE_P(Library, RecordedScene,
                         ::testing::Values("widget-factory", "calculator", "editor", "browser-form"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace corvane
