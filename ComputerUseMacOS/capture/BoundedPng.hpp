#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ComputerUseMacOS/platform/Capture.hpp"

namespace corvane {

/// PNG bytes and the pixel size of the image they encode.
struct BoundedPNG {
    std::vector<uint8_t> data;
    int width = 0;
    int height = 0;
};

/// Encodes one bitmap as PNG; none on failure.
using PngEncodeFunction = std::function<std::optional<std::vector<uint8_t>>(const Bitmap&)>;

inline constexpr size_t maxScreenshotPngBytes = 900000;

/// The image as PNG of at most 900000 bytes where scaling down allows it: the image as it is when it fits;
/// else redrawn first with its longer side at 1280 pixels (never enlarged), then at 0.85 times the previous
/// factor while the factor is at least 0.25. When no size fits, the last encoding, which may exceed the
/// bound. None when the first encoding fails. `encode` defaults to `encodePng` with the chosen settings.
std::optional<BoundedPNG> boundedPngData(const Bitmap& image, const PngEncodeFunction& encode = {});

}  // namespace corvane
