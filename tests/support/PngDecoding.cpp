/*
 * Turns PNG bytes into an RGBA bitmap through libspng. The vector and file forms both end in the
 * pointer-and-size form, so a file that cannot be opened arrives there as zero bytes and gives
 * none.
 */
#include "support/PngDecoding.hpp"

#include <spng.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace corvane::testing {

std::optional<Bitmap> decodePng(const uint8_t* data, size_t size) {
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), &spng_ctx_free);
    spng_ihdr header{};
    size_t length = 0;
    if (!context || size == 0 || spng_set_png_buffer(context.get(), data, size) != 0 ||
        spng_get_ihdr(context.get(), &header) != 0 ||
        spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &length) != 0)
        return std::nullopt;
    // The buffer takes the size the decoder reported for four bytes per pixel, so a 2 by 3 image
    // needs 24 bytes.
    Bitmap bitmap{static_cast<int>(header.width), static_cast<int>(header.height), std::vector<uint8_t>(length)};
    if (spng_decode_image(context.get(), bitmap.rgba.data(), length, SPNG_FMT_RGBA8, 0) != 0) return std::nullopt;
    return bitmap;
}

std::optional<Bitmap> decodePng(const std::vector<uint8_t>& png) { return decodePng(png.data(), png.size()); }

std::optional<Bitmap> readPngFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return decodePng(bytes);
}

}  // namespace corvane::testing
