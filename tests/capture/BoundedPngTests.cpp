#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ComputerUseMacOS/capture/BitmapScaling.hpp"
#include "ComputerUseMacOS/capture/BoundedPng.hpp"
#include "ComputerUseMacOS/capture/PngEncoder.hpp"
#include "support/PngDecoding.hpp"

namespace corvane {
namespace {

/// Opaque random pixels: about as incompressible as an image gets, so every size stays large.
Bitmap noise(int width, int height, uint32_t seed = 0x9e3779b9u) {
    Bitmap bitmap{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (size_t i = 0; i < bitmap.rgba.size(); ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        bitmap.rgba[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(seed);
    }
    return bitmap;
}

Bitmap filled(int width, int height, std::vector<uint8_t> pixel) {
    Bitmap bitmap{width, height, {}};
    for (int i = 0; i < width * height; ++i) bitmap.rgba.insert(bitmap.rgba.end(), pixel.begin(), pixel.end());
    return bitmap;
}

/// Decodes PNG bytes to RGBA, to check that what was written is the picture that was given.
Bitmap decoded(const std::vector<uint8_t>& png) {
    auto bitmap = testing::decodePng(png);
    EXPECT_TRUE(bitmap) << "not a PNG the decoder reads";
    return bitmap.value_or(Bitmap{});
}

/// The real encoder, recording the size of every image it is given.
struct RecordingEncoder {
    std::vector<std::pair<int, int>> sizes;
    PngEncodeFunction function() {
        return [this](const Bitmap& bitmap) {
            sizes.emplace_back(bitmap.width, bitmap.height);
            return encodePng(bitmap);
        };
    }
};

TEST(BoundedPng, LargeNoisyImageScalesFromLongSide1280By085StepsDownToTheFloor) {
    const Bitmap image = noise(2560, 1600);
    RecordingEncoder encoder;
    const auto png = boundedPngData(image, encoder.function());
    ASSERT_TRUE(png);
    // Factors 0.5, 0.425, 0.36125, 0.3070625, 0.2610…, sides truncated (1600 × 0.36125 is just below 578).
    const std::vector<std::pair<int, int>> expected = {{2560, 1600}, {1280, 800}, {1088, 680},
                                                       {924, 577},   {786, 491},  {668, 417}};
    EXPECT_EQ(encoder.sizes, expected);
    EXPECT_LE(png->data.size(), maxScreenshotPngBytes);
    EXPECT_EQ(std::pair(png->width, png->height), std::pair(668, 417));
    const Bitmap back = decoded(png->data);
    EXPECT_EQ(std::pair(back.width, back.height), std::pair(668, 417));
}

TEST(BoundedPng, WhenNothingFitsTheSmallestAttemptAboveTheFloorIsTheAnswer) {
    std::vector<std::pair<int, int>> sizes;
    const auto png = boundedPngData(noise(2560, 1600), [&](const Bitmap& bitmap) {
        sizes.emplace_back(bitmap.width, bitmap.height);
        return std::optional(std::vector<uint8_t>(maxScreenshotPngBytes + 1));
    });
    ASSERT_TRUE(png);
    EXPECT_EQ(sizes.size(), 6u);  // the next factor, 0.2219, is below 0.25
    EXPECT_EQ(std::pair(png->width, png->height), std::pair(668, 417));
    EXPECT_EQ(png->data.size(), maxScreenshotPngBytes + 1);
}

TEST(BoundedPng, MidSizedImageOverTheBoundIsRedrawnAtFullSizeFirstAndStopsAtTheFirstFit) {
    RecordingEncoder encoder;
    const auto png = boundedPngData(noise(800, 600), encoder.function());
    ASSERT_TRUE(png);
    ASSERT_GE(encoder.sizes.size(), 3u);
    EXPECT_EQ(encoder.sizes[0], std::pair(800, 600));
    EXPECT_EQ(encoder.sizes[1], std::pair(800, 600));  // factor 1.0: 1280 / 800 is above 1
    EXPECT_EQ(encoder.sizes[2], std::pair(680, 510));
    EXPECT_LE(png->data.size(), maxScreenshotPngBytes);
    EXPECT_EQ(std::pair(png->width, png->height), encoder.sizes.back());
}

TEST(BoundedPng, SmallImageIsEncodedOnceLosslessly) {
    Bitmap image = noise(64, 48);
    image.rgba[3] = 0;  // one transparent pixel keeps the alpha channel
    RecordingEncoder encoder;
    const auto png = boundedPngData(image, encoder.function());
    ASSERT_TRUE(png);
    EXPECT_EQ(encoder.sizes.size(), 1u);
    EXPECT_EQ(std::pair(png->width, png->height), std::pair(64, 48));
    EXPECT_EQ(decoded(png->data).rgba, image.rgba);

    const Bitmap opaque = noise(64, 48);
    EXPECT_EQ(decoded(boundedPngData(opaque)->data).rgba, opaque.rgba);
}

TEST(PngEncoder, EveryFilterAndLevelWritesThePictureGivenAsHeaderOneDataChunkAndEnd) {
    Bitmap translucent = noise(37, 23);
    translucent.rgba[7] = 0;
    Bitmap striped = filled(37, 23, {10, 200, 30, 255});  // long runs, as window images have
    for (size_t i = 0; i < striped.rgba.size(); i += 4 * 37 * 3) striped.rgba[i] = 99;
    // Large and flat enough to be compressed in strips, with detail on both sides of every cut between them.
    Bitmap flat = filled(800, 500, {240, 240, 240, 255});
    const Bitmap detail = noise(800, 500);
    for (size_t i = 0; i < flat.rgba.size(); ++i)
        if ((i / 4) % 800 < 40 && (i / 4 / 800) % 50 < 3) flat.rgba[i] = detail.rgba[i];
    const struct {
        const char* name;
        const Bitmap& image;
    } images[] = {{"opaque noise", noise(37, 23)}, {"translucent", translucent}, {"striped", striped},
                  {"one pixel", filled(1, 1, {1, 2, 3, 4})}, {"large and flat", flat}};
    for (const auto& image : images) {
        for (PngRowFilter filter : {PngRowFilter::none, PngRowFilter::sub, PngRowFilter::up, PngRowFilter::paeth}) {
            for (int level : {1, 6}) {
                SCOPED_TRACE(::testing::Message() << image.name << " filter " << static_cast<int>(filter) << " level "
                                                  << level);
                const auto png = encodePng(image.image, {level, filter});
                ASSERT_TRUE(png);
                EXPECT_EQ(decoded(*png).rgba, image.image.rgba);
                // Signature, then chunks of length, type, data and checksum: IHDR, one IDAT, IEND.
                std::vector<std::string> types;
                for (size_t at = 8; at + 8 <= png->size();) {
                    const size_t length = (size_t{(*png)[at]} << 24) | ((*png)[at + 1] << 16) |
                                          ((*png)[at + 2] << 8) | (*png)[at + 3];
                    types.emplace_back(png->begin() + static_cast<std::ptrdiff_t>(at + 4),
                                       png->begin() + static_cast<std::ptrdiff_t>(at + 8));
                    at += 12 + length;
                }
                EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
            }
        }
    }
}

TEST(BoundedPng, FailuresGiveNothingOrTheBestSoFar) {
    EXPECT_FALSE(boundedPngData(Bitmap{}));
    EXPECT_FALSE(boundedPngData(Bitmap{4, 4, std::vector<uint8_t>(10)}));
    EXPECT_FALSE(boundedPngData(noise(8, 8), [](const Bitmap&) { return std::nullopt; }));

    // A failure while scaling down ends the search with the best encoding so far.
    int calls = 0;
    const auto png = boundedPngData(noise(100, 100), [&](const Bitmap&) -> std::optional<std::vector<uint8_t>> {
        if (++calls > 2) return std::nullopt;
        return std::vector<uint8_t>(maxScreenshotPngBytes + 1);
    });
    ASSERT_TRUE(png);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(png->width, 100);
}

TEST(BitmapScaling, AveragesAreaOnPremultipliedAlpha) {
    // Transparent red next to opaque blue: a straight-alpha average would bleed red into the result.
    Bitmap image{2, 1, {255, 0, 0, 0, 0, 0, 255, 255}};
    auto half = scaledBitmap(image, 1, 1);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->rgba, (std::vector<uint8_t>{0, 0, 255, 128}));

    // Black and white columns average to grey at every point, where picking pixels would keep one of them.
    Bitmap stripes{4, 2, {}};
    for (int i = 0; i < 8; ++i) {
        const uint8_t v = (i % 2) ? 255 : 0;
        stripes.rgba.insert(stripes.rgba.end(), {v, v, v, 255});
    }
    auto grey = scaledBitmap(stripes, 2, 1);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->rgba, (std::vector<uint8_t>{128, 128, 128, 255, 128, 128, 128, 255}));

    // A uniform colour stays that colour at any ratio; fully transparent stays fully transparent.
    auto uniform = scaledBitmap(filled(7, 5, {10, 200, 30, 255}), 3, 2);
    ASSERT_TRUE(uniform);
    EXPECT_EQ(uniform->rgba, filled(3, 2, {10, 200, 30, 255}).rgba);
    EXPECT_EQ(scaledBitmap(filled(5, 5, {9, 9, 9, 0}), 2, 2)->rgba, filled(2, 2, {0, 0, 0, 0}).rgba);

    EXPECT_FALSE(scaledBitmap(image, 3, 1));
    EXPECT_FALSE(scaledBitmap(image, 0, 1));
}

}  // namespace
}  // namespace corvane
