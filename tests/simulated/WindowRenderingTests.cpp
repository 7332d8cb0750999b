// Screenshots of simulated windows as a vision model reads them: a golden image per family of roles, text that
// shows where the tree says it is, the fonts the drawing is limited to, and scenes that must not break it.
// CORVANE_UPDATE_GOLDENS=1 (scripts/update-goldens) rewrites the goldens from the current drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ComputerUseMacOS/capture/PngEncoder.hpp"
#include "ComputerUseMacOS/platform/simulated/WindowFonts.hpp"
#include "support/PngDecoding.hpp"
#include "tests/simulated/SimulatedTestSupport.hpp"

namespace corvane {
namespace {

// The name is that of the role family, which is also the test's name, so a failing test points
// straight at its image.
std::string goldenPath(const std::string& family) {
    return std::string(CORVANE_TEST_DATA_DIR) + "/simulated/goldens/" + family + ".png";
}

// The assertion leaves this helper and not the calling test: if encoding fails, the test is marked
// as failed but the caller carries on.
void writePng(const Bitmap& bitmap, const std::string& path) {
    const auto png = encodePng(bitmap);
    ASSERT_TRUE(png);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
}

/// The share of pixels that differ by more than antialiasing and font-version drift explain.
double differingShare(const Bitmap& a, const Bitmap& b) {
    // The loop takes its length from the first image and uses the same index in the second, so
    // callers must check first that both have the same size.
    size_t differing = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        int most = 0;
        // The largest difference among red, green and blue decides, and alpha is ignored. A
        // channel going from 100 to 148 is still tolerated, while 149 makes the pixel count as
        // different.
        for (size_t c = 0; c < 3; ++c) most = std::max(most, std::abs(a.rgba[i + c] - b.rgba[i + c]));
        if (most > 48) ++differing;
    }
    return static_cast<double>(differing) / static_cast<double>(a.rgba.size() / 4);
}

// The left and top edges are included and the right and bottom ones are not, so an area with x0
// equal to x1 holds no pixels.
struct PixelRect {
    int x0, y0, x1, y1;
};

/// A frame in screen points, shrunk by `inset` points, in the pixels of an image of a window at `origin`.
PixelRect pixels(const CGRect& frame, CGPoint origin, double scale, double inset) {
    // The inset moves all four edges inwards before scaling. A frame from x 10 to 110 at origin 0,
    // with scale 2 and inset 4, gives (10 + 4) * 2 = 28 to (110 - 4) * 2 = 212. The inset keeps
    // borders out of the count, but a frame narrower than twice the inset leaves nothing to count.
    return {static_cast<int>((frame.minX() - origin.x + inset) * scale),
            static_cast<int>((frame.minY() - origin.y + inset) * scale),
            static_cast<int>((frame.maxX() - origin.x - inset) * scale),
            static_cast<int>((frame.maxY() - origin.y - inset) * scale)};
}

// Weighs the channels as the eye does, in thousandths that add up to 1000, so white stays 255. The
// position isn't checked and must lie inside the image.
int luminance(const Bitmap& b, int x, int y) {
    const uint8_t* p = &b.rgba[(static_cast<size_t>(y) * b.width + x) * 4];
    return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
}

/// Pixels far from the area's first pixel in brightness: the ink of text or marks drawn on a plain face.
int inkPixels(const Bitmap& b, PixelRect r) {
    // The top left pixel stands for the background, so the area must begin on the plain face and
    // not on a border or a letter. With a face of 240, pixels darker than 180 count as ink.
    const int face = luminance(b, r.x0, r.y0);
    int ink = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) ink += std::abs(luminance(b, x, y) - face) > 60;
    return ink;
}

/// Pixels of a saturated colour: what colour emoji bring to grey-scale text.
int colourfulPixels(const Bitmap& b, PixelRect r) {
    int count = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const uint8_t* p = &b.rgba[(static_cast<size_t>(y) * b.width + x) * 4];
            // The spread between the strongest and weakest channel is zero for any grey, so black
            // text adds nothing. A red of (200, 50, 50) has a spread of 150 and counts.
            count += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 100;
        }
    return count;
}

// The "frame" attribute is an array with the position first and the size second, both in screen
// points, so callers have to subtract the window's origin themselves.
CGRect frameOf(SimulatedDesktop& desktop, const std::string& sceneId) {
    const auto frame = desktop.attribute(sceneId, "frame");
    const auto& parts = *frame->get<AXValue::Array>();
    return {*parts[0].get<CGPoint>(), *parts[1].get<CGSize>()};
}

// One golden image: its name, the number of the window to draw and the changes to make before
// drawing. An empty string in the last field means no changes.
struct Family {
    const char* name;
    uint32_t window;
    const char* before;  ///< effects applied first, as in a scene's "do" list
};

class RoleFamilyGolden : public ::testing::TestWithParam<Family> {};

TEST_P(RoleFamilyGolden, MatchesItsGoldenImage) {
    const Family family = GetParam();
    auto desktop = testing::loadSimulatedScene("rendering.json");
    // Looks at the first character, so an empty string skips the call and apply() isn't given an
    // empty text to parse.
    if (*family.before) desktop->apply(family.before);
    const auto image = desktop->windowListImage(family.window, 8, 9);
    ASSERT_TRUE(image);
    // Rewriting ends in a skip and not a pass, so a run that merely renewed the images can't be
    // mistaken for one that compared them.
    if (std::getenv("CORVANE_UPDATE_GOLDENS")) {
        writePng(*image, goldenPath(family.name));
        GTEST_SKIP() << "golden rewritten: " << goldenPath(family.name);
    }
    const auto golden = testing::readPngFile(goldenPath(family.name));
    ASSERT_TRUE(golden) << "no golden at " << goldenPath(family.name) << " (scripts/update-goldens writes it)";
    // The sizes have to agree before the pixels are compared, since differingShare assumes it.
    ASSERT_EQ(image->width, golden->width);
    ASSERT_EQ(image->height, golden->height);
    const double share = differingShare(*image, *golden);
    // Up to 2 percent of the pixels may differ: in an image of 600 by 400, which has 240000
    // pixels, that is 4800.
    if (share > 0.02) {
        // The actual drawing is kept below the working directory, apart from the goldens, so that
        // the two can be looked at side by side.
        const std::string actual = std::filesystem::current_path() / "golden-failures" / (std::string(family.name) + ".png");
        writePng(*image, actual);
        FAIL() << family.name << ": " << share * 100 << " % of pixels differ from " << goldenPath(family.name)
               << "; this drawing is at " << actual;
    }
}

// The last argument names each test after its family. These names must be unique and hold just
// letters, digits or underscores for the test framework to accept them.
INSTANTIATE_TEST_SUITE_P(
    Families, RoleFamilyGolden,
    ::testing::Values(Family{"buttons", 1, R"([{"showMenu": "buttons.size"}])"}, Family{"fields", 2, ""},
                      Family{"toggles", 3, ""}, Family{"sliders", 4, ""}, Family{"texts", 5, ""},
                      Family{"tabs", 6, ""}, Family{"lists", 7, R"([{"move": "lists.table", "frame": [16, 10, 272, 200]}])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowRendering, LabelsShowTheirTextAndNothingElseDoes) {
    auto desktop = testing::loadSimulatedScene("rendering.json");
    const auto buttons = desktop->windowListImage(1, 8, 9);
    const auto texts = desktop->windowListImage(5, 8, 9);
    ASSERT_TRUE(buttons && texts);
    // Measures from origin (0, 0) at scale 2, so it fits windows that stand at the corner of the
    // screen. The inset of 4 points leaves out the button's edge, and without it a blank button
    // would not give exactly 0.
    auto ink = [&](const Bitmap& image, const std::string& id) {
        return inkPixels(image, pixels(frameOf(*desktop, id), {0, 0}, 2, 4));
    };
    EXPECT_GT(ink(*buttons, "buttons.save"), 100) << "a labelled button shows its title";
    EXPECT_EQ(ink(*buttons, "buttons.blank"), 0) << "a button without a title is a plain face";
    EXPECT_EQ(ink(*buttons, "buttons.hidden"), 0) << "a hidden element draws nothing";
    EXPECT_GT(ink(*texts, "texts.latin"), 100);
    EXPECT_GT(ink(*texts, "texts.chinese"), 100);
    // Colour is looked for in the whole frame without an inset, because the emoji have no border
    // around them that needs leaving out.
    EXPECT_GT(colourfulPixels(*texts, pixels(frameOf(*desktop, "texts.emoji"), {0, 0}, 2, 0)), 100)
        << "emoji are drawn in colour";
}

TEST(WindowRendering, TheFontsCoverLatinChineseAndEmojiAndNoOtherFontIsUsed) {
    // The shared instance is asked, so the answers describe the fonts that the drawing in this
    // process uses.
    auto& fonts = simulated::WindowFonts::shared();
    EXPECT_TRUE(fonts.missingFiles().empty()) << "scripts/setup installs the window fonts";
    auto families = fonts.families();
    // The order in which the font map lists its families carries no meaning, so they are sorted
    // before the exact comparison. A further family installed on the machine must not show up
    // here.
    std::sort(families.begin(), families.end());
    // The font map always adds the generic aliases; they resolve to the configured fonts.
    EXPECT_EQ(families, (std::vector<std::string>{"Monospace", "Noto Color Emoji", "Sans", "Serif", "System-ui",
                                                  "WenQuanYi Micro Hei", "WenQuanYi Micro Hei Mono"}));
    for (const char* text : {"Save the file", "保存文件 你好，世界", "😀🎉👍🏽", "Ünïcødé ß ø å"})
        EXPECT_EQ(fonts.missingGlyphs(text), 0) << text;
    // The opposite case keeps the zeros above meaningful: a count that was always 0 would pass
    // them as well.
    EXPECT_GT(fonts.missingGlyphs("\u0BA4\u0BAE\u0BBF\u0BB4\u0BCD"), 0) << "a script the fonts lack is reported";
}

TEST(WindowRendering, TheDefaultBrowserWindowAtTwiceScaleShowsItsLabels) {
    auto desktop = SimulatedDesktop::fromSceneText(embeddedDefaultScene(), "default");
    // This window need not stand at the corner of the screen, so its origin is passed to pixels()
    // below. Without it the areas would be shifted by the window's position.
    const CGRect window = frameOf(*desktop, "browser.main");
    const auto image = desktop->windowListImage(2001, 8, 9);
    ASSERT_TRUE(image);
    // The image has two pixels per point in both directions, which is the scale the areas below
    // are worked out with.
    EXPECT_EQ(image->width, static_cast<int>(window.width() * 2));
    EXPECT_EQ(image->height, static_cast<int>(window.height() * 2));
    for (const char* id : {"browser.tab.2", "browser.tab.13", "browser.back", "browser.address", "browser.name",
                           "browser.country", "browser.newsletter", "browser.submit", "browser.terms"}) {
        // The limit is lower than in the test of labels above. It shows that something is drawn on
        // the element, not that the words are right.
        EXPECT_GT(inkPixels(*image, pixels(frameOf(*desktop, id), window.origin, 2, 4)), 40) << id;
    }
    // Keeps the picture for a person to look at when the variable names a directory, and has no
    // influence on the result.
    if (const char* keep = std::getenv("CORVANE_KEEP_SCREENSHOTS")) writePng(*image, std::string(keep) + "/browser.png");
}

TEST(WindowRendering, OddScenesDrawWithoutFailing) {
    // Each entry strains one calculation: frames far larger than the image or far away from it, a
    // height of zero, a slider whose minimum equals its maximum so that its range is zero, a range
    // turned round with huge numbers, text with a null character and direction marks, sizes below
    // one pixel, and a value below the start of a scroll bar.
    const char* children[] = {
        R"({"role": "AXButton", "title": "Huge", "frame": [-1e12, -1e12, 2e12, 2e12]})",
        R"({"role": "AXStaticText", "value": "Flat", "frame": [20, 40, 50, 0]})",
        R"({"role": "AXTextField", "value": "far", "frame": [1e15, 1e15, 100, 20]})",
        R"({"role": "AXSlider", "value": 5, "attributes": {"AXMinValue": 10, "AXMaxValue": 10}, "frame": [10, 40, 100, 20]})",
        R"({"role": "AXSlider", "value": 1e308, "attributes": {"AXMaxValue": -1e308}, "frame": [10, 40, 100, 0.01]})",
        R"({"role": "AXStaticText", "value": "a\u0000b\u202Eright to left\u200D\uFFFF", "frame": [10, 40, 200, 20]})",
        R"({"role": "AXCheckBox", "title": "tiny", "value": 1, "frame": [10, 40, 0.5, 0.5]})",
        R"({"role": "AXScrollBar", "value": -3, "frame": [10, 40, 4, 1e9]})",
    };
    for (const char* child : children) {
        // The odd element is put beside an ordinary text field that has the focus, so the drawing
        // of a focused field is exercised in the same image.
        const std::string scene = std::string(R"({"applications": [{"pid": 1, "focusedElement": "x", "windows": [)") +
                                  R"({"windowNumber": 1, "frame": [0, 0, 300, 200], "children": [)" +
                                  R"({"id": "x", "role": "AXTextField", "value": "", "frame": [10, 10, 100, 20]}, )" +
                                  child + "]}]}]}";
        auto desktop = SimulatedDesktop::fromSceneText(scene, "odd");
        const auto image = desktop->windowListImage(1, 8, 9);
        ASSERT_TRUE(image) << child;
        // The window is 300 points wide and drawn at two pixels per point, so the odd child must
        // not change the size of the image.
        EXPECT_EQ(image->width, 600) << child;
    }

    // Deep nesting, megabytes of text, text that is not UTF-8, a caret far beyond the text.
    std::string deep = R"({"role": "AXStaticText", "value": "bottom", "frame": [10, 40, 100, 20]})";
    // Each pass wraps the text made so far in another group, so the static text ends up 5000
    // levels down. All the groups have the same frame as the window, so none is left out for lying
    // elsewhere.
    for (int i = 0; i < 5000; ++i) deep = R"({"role": "AXGroup", "frame": [0, 0, 300, 200], "children": [)" + deep + "]}";
    const std::string scene = R"({"applications": [{"pid": 1, "focusedElement": "field", "windows": [)"
                              R"({"windowNumber": 1, "frame": [0, 0, 300, 200], "children": [)" + deep +
                              R"(, {"id": "field", "role": "AXTextField", "value": "", "frame": [10, 80, 200, 20]})"
                              R"(, {"id": "area", "role": "AXTextArea", "value": "", "frame": [10, 110, 200, 80]})"
                              R"(, {"id": "secret", "role": "AXSecureTextField", "value": "", "frame": [10, 170, 200, 20]})"
                              "]}]}]}";
    auto desktop = SimulatedDesktop::fromSceneText(scene, "deep");
    // The long values are set after loading and not written into the scene text. The last three
    // bytes can't be decoded: two of them don't occur in UTF-8, and the third begins a character
    // that never ends.
    desktop->setAttribute("field", "AXValue", std::string(2'000'000, 'w') + "\xff\xfe\xc3");
    // The selection starts at 1,999,990, close to the end of the two million letters, so the
    // drawing has to cope with a position far to the right of what fits in a field 200 points
    // wide.
    desktop->setAttribute("field", "AXSelectedTextRange", AXRange{1'999'990, 5});
    desktop->setAttribute("area", "AXValue", std::string(3'000'000, 'x'));
    desktop->setAttribute("secret", "AXValue", std::string(100'000, 'p'));
    const auto image = desktop->windowListImage(1, 8, 9);
    ASSERT_TRUE(image);
    // Surviving isn't enough: the field must still show part of its text in spite of the broken
    // bytes at its end.
    EXPECT_GT(inkPixels(*image, pixels(frameOf(*desktop, "field"), {0, 0}, 2, 4)), 40);
}

}  // namespace
}  // namespace corvane
