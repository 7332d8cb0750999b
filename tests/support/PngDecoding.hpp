#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ComputerUseMacOS/platform/Capture.hpp"

namespace corvane::testing {

/// PNG bytes decoded to RGBA, or none when they are not a PNG the decoder reads; lets a test check the picture
/// behind an encoded screenshot rather than its bytes.
std::optional<Bitmap> decodePng(const uint8_t* data, size_t size);
std::optional<Bitmap> decodePng(const std::vector<uint8_t>& png);

/// A PNG file decoded to RGBA; none when it is missing or unreadable.
std::optional<Bitmap> readPngFile(const std::string& path);

}  // namespace corvane::testing
