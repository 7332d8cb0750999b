/*
 * Checks how raw window server entries become ranked candidates, and how one candidate is then
 * chosen and, if asked for, captured. The first two tests feed entries through
 * WindowCapture::candidates, which filters, fills in defaults and sorts by score. The last one
 * gives WindowCapture::resolve a list that is already ranked, so it depends on neither the filter
 * nor the score.
 */
#include <gtest/gtest.h>

#include "ComputerUseMacOS/apps/WindowCapture.hpp"
#include "tests/apps/PlatformFakes.hpp"

namespace corvane {
namespace {

using testing::ListedWindows;

// With sides of 100 and no extra the entry passes the filter for pid 7, so each case names just
// what differs.
WindowInfo window(uint32_t number, double width, double height, nlohmann::json extra = nlohmann::json::object()) {
    WindowInfo info = {{"kCGWindowOwnerPID", 7},
                       {"kCGWindowNumber", number},
                       {"kCGWindowLayer", 0},
                       {"kCGWindowBounds", {{"X", 10}, {"Y", 20}, {"Width", width}, {"Height", height}}}};
    info.update(extra);
    return info;
}

std::vector<uint32_t> ids(const std::vector<WindowCandidate>& candidates) {
    std::vector<uint32_t> out;
    for (const auto& c : candidates) out.push_back(c.windowId);
    return out;
}

TEST(WindowCaptureCandidates, FiltersAndDefaults) {
    ListedWindows server;
    // A side of 47 is too small while 48 is enough. An entry is also dropped when its layer is
    // text, its owner is 7.5 (not truncated to 7) or its bounds lack a height. Alpha is optional:
    // window 9 stays although its alpha is unreadable.
    server.list = std::vector<WindowInfo>{
        window(1, 47, 100),
        window(2, 100, 100, {{"kCGWindowAlpha", 0.01}}),
        window(3, 100, 100, {{"kCGWindowSharingState", 0}}),
        window(4, 100, 100, {{"kCGWindowOwnerPID", 8}}),
        window(5, 100, 100, {{"kCGWindowLayer", "0"}}),
        window(6, 100, 100, {{"kCGWindowOwnerPID", 7.5}}),
        window(7, 100, 100, {{"kCGWindowBounds", {{"X", 0}, {"Y", 0}, {"Width", 100}}}}),
        window(8, 48, 48),
        window(9, 100, 100, {{"kCGWindowAlpha", "x"}, {"kCGWindowSharingState", 1}, {"kCGWindowIsOnscreen", false},
                             {"kCGWindowName", "Doc"}}),
    };
    const auto candidates = WindowCapture::candidates(server, 7);
    // Window 9 comes first although it is off screen: it has a title and the larger area, 10,000
    // against 2,304.
    EXPECT_EQ(ids(candidates), (std::vector<uint32_t>{9, 8}));
    EXPECT_EQ(candidates[0].title, "Doc");
    EXPECT_FALSE(candidates[0].isOnScreen);
    EXPECT_EQ(candidates[0].sharingState, 1);
    EXPECT_EQ(candidates[1].alpha, 1.0);
    EXPECT_TRUE(candidates[1].isOnScreen);
    EXPECT_FALSE(candidates[1].sharingState);
    EXPECT_FALSE(candidates[1].title);

    // A server that gives no list at all counts as having no windows.
    server.list.reset();
    EXPECT_TRUE(WindowCapture::candidates(server, 7).empty());
    // Window 1 would pass alone, but one entry that is not an object voids the whole list.
    server.list = std::vector<WindowInfo>{window(1, 100, 100), nlohmann::json::array()};
    EXPECT_TRUE(WindowCapture::candidates(server, 7).empty());
}

TEST(WindowCaptureCandidates, ScoresAndRanksStably) {
    WindowCandidate titled{1, 0, {{0, 0}, {100, 100}}, "T", 1.0, true, std::nullopt};
    WindowCandidate panel{2, 3, {{0, 0}, {1000, 1000}}, std::nullopt, 0.5, false, std::nullopt};
    // The area gives 100 × 100 = 10,000 and the rest comes from layer 0, the title, full alpha and
    // being on screen. The panel has none of these, so its score is its bare area, 1000 × 1000.
    EXPECT_EQ(titled.score(), 1'011'110'000);
    EXPECT_EQ(panel.score(), 1'000'000);

    ListedWindows server;
    server.list = std::vector<WindowInfo>{
        window(1, 100, 100, {{"kCGWindowLayer", 3}}),
        window(2, 100, 100),
        window(3, 100, 100),
        window(4, 200, 100),
    };
    // Window 4 has the largest area. Windows 2 and 3 tie and keep the server's order, and layer 3
    // puts window 1 last.
    EXPECT_EQ(ids(WindowCapture::candidates(server, 7)), (std::vector<uint32_t>{4, 2, 3, 1}));
}

TEST(WindowCaptureResolve, ChoosesByIdIndexOrTitleThenScore) {
    const std::vector<WindowCandidate> ranked = {
        {10, 0, {{0, 0}, {900, 900}}, "Big", 1.0, true, std::nullopt},
        {11, 8, {{0, 0}, {800, 800}}, "Panel", 1.0, true, std::nullopt},
        {12, 0, {{0, 0}, {200, 200}}, "Notes", 1.0, true, std::nullopt},
    };
    int captures = 0;
    const WindowCapture::ImageCapture capture = [&](uint32_t, const CGRect&) {
        ++captures;
        return std::optional<CapturedImage>(CapturedImage{Bitmap{1, 1, {0, 0, 0, 0}}, "cgWindowList"});
    };
    auto pick = [&](std::optional<std::string> hint, std::optional<uint32_t> id, std::optional<int64_t> index) {
        auto chosen = WindowCapture::resolve(ranked, hint, id, index, false, capture);
        return chosen ? std::optional<uint32_t>(chosen->windowId) : std::nullopt;
    };
    EXPECT_EQ(pick("Notes", std::nullopt, std::nullopt), 12u);
    // A title that matches nothing falls back to the best-ranked window, whereas an unknown id
    // below gives none.
    EXPECT_EQ(pick("Elsewhere", std::nullopt, std::nullopt), 10u);
    EXPECT_EQ(pick(std::nullopt, 11u, std::nullopt), 11u);
    EXPECT_EQ(pick(std::nullopt, 99u, std::nullopt), std::nullopt);
    // The index starts at 0 and counts layer 0 windows alone: the panel is skipped, so 1 is window
    // 12 and 2 is past the end. The panel can still be reached by its id.
    EXPECT_EQ(pick(std::nullopt, std::nullopt, 1), 12u);
    EXPECT_EQ(pick(std::nullopt, std::nullopt, 2), std::nullopt);
    EXPECT_EQ(captures, 0);

    auto withImage = WindowCapture::resolve(ranked, std::nullopt, std::nullopt, std::nullopt, true, capture);
    ASSERT_TRUE(withImage);
    EXPECT_TRUE(withImage->image);
    // One capture for three candidates: the image is taken after the choice, for the chosen
    // window.
    EXPECT_EQ(captures, 1);
    EXPECT_FALSE(WindowCapture::resolve({}, "Notes", std::nullopt, std::nullopt, true, capture));
}

}  // namespace
}  // namespace corvane
