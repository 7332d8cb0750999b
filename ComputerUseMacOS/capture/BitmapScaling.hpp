#pragma once

#include <optional>

#include "ComputerUseMacOS/platform/Capture.hpp"

namespace corvane {

/// A bitmap whose buffer holds exactly width × height RGBA pixels, both sides positive.
bool isWellFormed(const Bitmap& bitmap);

/// The bitmap redrawn at another size (each side at least 1 and at most the source's): every target pixel
/// is the area-weighted average of the source pixels it covers, taken on premultiplied alpha so that
/// transparent pixels lend no colour. None for a malformed bitmap or an invalid size.
std::optional<Bitmap> scaledBitmap(const Bitmap& source, int width, int height);

}  // namespace corvane
