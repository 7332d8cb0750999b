#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ComputerUseMacOS/platform/Capture.hpp"

namespace corvane {

/// The PNG filter every row is written with (one filter for the whole image: choosing per row costs several
/// times the time for files no smaller on window images).
enum class PngRowFilter : uint8_t { none = 0, sub = 1, up = 2, paeth = 4 };

/// How the PNG encoder compresses. The defaults are the settings chosen by measurement on real window images
/// (docs/architecture.md, "Screenshot encoding").
struct PngEncoderSettings {
    int compressionLevel = 1;  ///< the deflate compressor's level, 1 (fastest) to 12 (smallest)
    PngRowFilter filter = PngRowFilter::up;
    /// A large image of flat colours goes to zlib's default level in strips on several threads: faster and
    /// smaller than libdeflate's fast levels, larger than its slowest ones.
    bool flatImagesInStrips = true;
};

/// Encodes an 8-bit RGBA bitmap (straight alpha) as a PNG file in memory: the signature, the header, one data
/// chunk and the end, nothing else. An image whose pixels are all opaque is written without its alpha
/// channel: the same picture, a quarter less data to compress. None when the bitmap is malformed or the
/// encoder fails.
std::optional<std::vector<uint8_t>> encodePng(const Bitmap& bitmap, const PngEncoderSettings& settings = {});

}  // namespace corvane
