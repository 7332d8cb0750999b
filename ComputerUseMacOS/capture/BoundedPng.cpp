/*
 * Encodes an image as PNG and, while the result exceeds the byte bound, redraws it smaller and
 * encodes it again. The latest encoding is kept throughout, so a later failure to scale or encode
 * still returns the previous one.
 */
#include "ComputerUseMacOS/capture/BoundedPng.hpp"

#include <algorithm>

#include "ComputerUseMacOS/capture/BitmapScaling.hpp"
#include "ComputerUseMacOS/capture/PngEncoder.hpp"

namespace corvane {
namespace {

int scaledSide(int side, double factor) {
    // The cast truncates, so a 4000x2 image at factor 0.32 gives 1280 and 0; the second line lifts
    // that 0 to 1.
    const int scaled = static_cast<int>(side * factor);
    return scaled < 2 ? 1 : scaled;
}

}  // namespace

std::optional<BoundedPNG> boundedPngData(const Bitmap& image, const PngEncodeFunction& encode) {
    auto encodeOnce = [&](const Bitmap& bitmap) { return encode ? encode(bitmap) : encodePng(bitmap); };
    if (!isWellFormed(image)) return std::nullopt;
    auto first = encodeOnce(image);
    if (!first) return std::nullopt;
    BoundedPNG best{std::move(*first), image.width, image.height};
    if (best.data.size() <= maxScreenshotPngBytes) return best;

    // 2560x1600 starts at 0.5, giving 1280x800. A longer side above 5120 starts below 0.25, so the
    // loop is skipped and the full-size encoding is returned.
    double factor = std::min(1.0, 1280.0 / std::max(image.width, image.height));
    while (factor >= 0.25) {
        const int width = scaledSide(image.width, factor);
        const int height = scaledSide(image.height, factor);
        // Each round scales the original rather than the previous result, so resampling losses do
        // not add up.
        auto scaled = scaledBitmap(image, width, height);
        if (!scaled) break;
        auto encoded = encodeOnce(*scaled);
        if (!encoded) break;
        best = BoundedPNG{std::move(*encoded), width, height};
        if (best.data.size() <= maxScreenshotPngBytes) return best;
        factor *= 0.85;
    }
    return best;
}

}  // namespace corvane
