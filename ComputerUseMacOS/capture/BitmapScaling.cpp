#include "ComputerUseMacOS/capture/BitmapScaling.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace corvane {
namespace {

// Weights are fixed point with this many fraction bits; one target pixel's weights add up to exactly 1.
constexpr int weightBits = 14;
constexpr uint32_t weightOne = 1u << weightBits;
constexpr uint32_t weightHalf = weightOne / 2;

/// For one axis: which source samples each target sample covers, and with what share of its area.
struct AxisWeights {
    std::vector<int> first;       // first source index of each target index
    std::vector<int> count;       // number of source indexes
    std::vector<int> offset;      // where this target index's weights start in `weights`
    std::vector<uint32_t> weights;
};

AxisWeights axisWeights(int sourceSize, int targetSize) {
    AxisWeights axis;
    axis.first.resize(targetSize);
    axis.count.resize(targetSize);
    axis.offset.resize(targetSize);
    const double step = static_cast<double>(sourceSize) / targetSize;
    for (int t = 0; t < targetSize; ++t) {
        const double begin = t * step;
        const double end = std::min<double>((t + 1) * step, sourceSize);
        const int first = std::min(static_cast<int>(begin), sourceSize - 1);
        const int last = std::max(first, std::min(static_cast<int>(std::ceil(end)) - 1, sourceSize - 1));
        axis.first[t] = first;
        axis.count[t] = last - first + 1;
        axis.offset[t] = static_cast<int>(axis.weights.size());
        uint32_t total = 0;
        for (int s = first; s <= last; ++s) {
            const double covered = std::min<double>(s + 1, end) - std::max<double>(s, begin);
            const auto weight = static_cast<uint32_t>(std::lround(std::max(covered, 0.0) / step * weightOne));
            axis.weights.push_back(weight);
            total += weight;
        }
        // Rounding may leave the sum a little off; the largest weight absorbs the difference.
        auto largest = std::max_element(axis.weights.begin() + axis.offset[t], axis.weights.end());
        *largest = *largest + weightOne - total;
    }
    return axis;
}

}  // namespace

bool isWellFormed(const Bitmap& bitmap) {
    if (bitmap.width <= 0 || bitmap.height <= 0) return false;
    // Both sides are below 2^31, so the pixel count fits in 64 bits.
    const uint64_t pixels = static_cast<uint64_t>(bitmap.width) * static_cast<uint64_t>(bitmap.height);
    return pixels <= std::numeric_limits<size_t>::max() / 4 && bitmap.rgba.size() == pixels * 4;
}

std::optional<Bitmap> scaledBitmap(const Bitmap& source, int width, int height) {
    if (!isWellFormed(source) || width < 1 || height < 1 || width > source.width || height > source.height) {
        return std::nullopt;
    }
    const AxisWeights columns = axisWeights(source.width, width);
    const AxisWeights rows = axisWeights(source.height, height);

    // Premultiplied samples carry 16 bits (channel × alpha, alpha × 255) so that averaging dark translucent
    // pixels loses nothing before the final division.
    const size_t rowStride = static_cast<size_t>(width) * 4;
    // Every element is written before it is read, so the buffer is left uninitialised.
    const std::unique_ptr<uint16_t[]> horizontal(new uint16_t[rowStride * static_cast<size_t>(source.height)]);
    for (int y = 0; y < source.height; ++y) {
        const uint8_t* in = source.rgba.data() + static_cast<size_t>(y) * source.width * 4;
        uint16_t* out = horizontal.get() + static_cast<size_t>(y) * rowStride;
        for (int t = 0; t < width; ++t, out += 4) {
            const uint32_t* weight = columns.weights.data() + columns.offset[t];
            const uint8_t* p = in + static_cast<size_t>(columns.first[t]) * 4;
            uint32_t red = weightHalf, green = weightHalf, blue = weightHalf, alpha = weightHalf;
            for (int k = 0; k < columns.count[t]; ++k, p += 4) {
                const uint32_t weightedAlpha = weight[k] * p[3];
                red += weightedAlpha * p[0];
                green += weightedAlpha * p[1];
                blue += weightedAlpha * p[2];
                alpha += weightedAlpha * 255;
            }
            out[0] = static_cast<uint16_t>(red >> weightBits);
            out[1] = static_cast<uint16_t>(green >> weightBits);
            out[2] = static_cast<uint16_t>(blue >> weightBits);
            out[3] = static_cast<uint16_t>(alpha >> weightBits);
        }
    }

    Bitmap target;
    target.width = width;
    target.height = height;
    target.rgba.resize(rowStride * static_cast<size_t>(height));
    std::vector<uint32_t> sum(rowStride);
    for (int t = 0; t < height; ++t) {
        std::fill(sum.begin(), sum.end(), weightHalf);
        const uint32_t* weight = rows.weights.data() + rows.offset[t];
        for (int k = 0; k < rows.count[t]; ++k) {
            const uint16_t* in = horizontal.get() + static_cast<size_t>(rows.first[t] + k) * rowStride;
            const uint32_t w = weight[k];
            for (size_t i = 0; i < rowStride; ++i) sum[i] += w * in[i];
        }
        uint8_t* out = target.rgba.data() + static_cast<size_t>(t) * rowStride;
        // Un-premultiplying divides by alpha; neighbouring pixels mostly share it (opaque windows always do),
        // so its fixed-point reciprocal is computed only when alpha changes.
        uint32_t lastAlpha = 0;
        uint64_t inverse = 0;
        for (size_t i = 0; i < rowStride; i += 4) {
            const uint32_t alpha = sum[i + 3] >> weightBits;  // alpha × 255
            const uint32_t alphaByte = (alpha + 127) / 255;
            if (alphaByte == 0) {
                out[i] = out[i + 1] = out[i + 2] = out[i + 3] = 0;
                continue;
            }
            if (alpha != lastAlpha) {
                lastAlpha = alpha;
                inverse = ((uint64_t{255} << 32) + alpha / 2) / alpha;
            }
            for (int c = 0; c < 3; ++c) {
                const uint64_t value = sum[i + c] >> weightBits;  // channel × alpha
                out[i + c] = static_cast<uint8_t>(std::min<uint64_t>(255, (value * inverse + (1ull << 31)) >> 32));
            }
            out[i + 3] = static_cast<uint8_t>(alphaByte);
        }
    }
    return target;
}

}  // namespace corvane
