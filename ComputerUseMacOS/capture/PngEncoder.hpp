#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ComputerUseMacOS/platform/Capture.hpp"

namespace corvane {

/// How the PNG encoder compresses. The defaults are the settings chosen by measurement on real window images
/// (docs/architecture.md, "Screenshot encoding").
struct PngEncoderSettings {
    int compressionLevel = 2;
    /// A combination of the PNG filter-choice flags (8 none, 16 sub, 32 up, 64 average, 128 Paeth).
    int filterChoice = 32;
    /// A zlib strategy (0 default, 1 filtered, 2 Huffman only, 3 run-length).
    int compressionStrategy = 0;
};

/// Encodes an 8-bit RGBA bitmap (straight alpha) as a PNG file in memory. An image whose pixels are all opaque
/// is written without its alpha channel: the same picture, a quarter less data to compress. None when the
/// bitmap is malformed or the encoder fails.
std::optional<std::vector<uint8_t>> encodePng(const Bitmap& bitmap, const PngEncoderSettings& settings = {});

}  // namespace corvane
