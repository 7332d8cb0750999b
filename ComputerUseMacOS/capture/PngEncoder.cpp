/*
 * Turns an RGBA bitmap into PNG bytes with libspng. A scan of the alpha values decides both which
 * pixel buffer is passed and which colour type the header declares. The two must agree, because
 * the encoder is told that its input already has the layout of the PNG itself. Options and header
 * are set before the encode call, and the finished file is then copied into a vector.
 */
#include "ComputerUseMacOS/capture/PngEncoder.hpp"

#include <cstdlib>
#include <memory>

#include <spng.h>

#include "ComputerUseMacOS/capture/BitmapScaling.hpp"

namespace corvane {
namespace {

// Lets unique_ptr free the encoder context on every return path, including the early ones after a
// failed option.
struct ContextDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

bool isOpaque(const Bitmap& bitmap) {
    const uint8_t* pixel = bitmap.rgba.data();
    const uint8_t* end = pixel + bitmap.rgba.size();
    // ANDing the alpha bytes leaves 0xff only when each one is 0xff; a single 0xfe changes the
    // result. The loop ends on pointer equality, so it needs a byte count divisible by four, and
    // encodePng calls it only after isWellFormed.
    uint8_t all = 0xff;
    for (; pixel != end; pixel += 4) all &= pixel[3];
    return all == 0xff;
}

/// The RGB channels of every pixel. The buffer is written in full, so it is left uninitialised.
std::unique_ptr<uint8_t[]> withoutAlpha(const Bitmap& bitmap) {
    const size_t pixels = bitmap.rgba.size() / 4;
    std::unique_ptr<uint8_t[]> rgb(new uint8_t[pixels * 3]);
    const uint8_t* source = bitmap.rgba.data();
    uint8_t* target = rgb.get();
    for (size_t i = 0; i < pixels; ++i, source += 4, target += 3) {
        target[0] = source[0];
        target[1] = source[1];
        target[2] = source[2];
    }
    return rgb;
}

}  // namespace

std::optional<std::vector<uint8_t>> encodePng(const Bitmap& bitmap, const PngEncoderSettings& settings) {
    if (!isWellFormed(bitmap)) return std::nullopt;
    std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context) return std::nullopt;

    const bool opaque = isOpaque(bitmap);
    // Declared outside the condition because `pixels` may point into it until encoding is done.
    std::unique_ptr<uint8_t[]> rgb;
    if (opaque) rgb = withoutAlpha(bitmap);
    const uint8_t* pixels = opaque ? rgb.get() : bitmap.rgba.data();
    // Four opaque pixels are 16 bytes of RGBA and 12 of RGB.
    const size_t length = opaque ? bitmap.rgba.size() / 4 * 3 : bitmap.rgba.size();

    spng_ihdr header{};
    header.width = static_cast<uint32_t>(bitmap.width);
    header.height = static_cast<uint32_t>(bitmap.height);
    header.bit_depth = 8;
    header.color_type = opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;

    spng_ctx* ctx = context.get();
    if (spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1) != 0 ||
        spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, settings.compressionLevel) != 0 ||
        spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, settings.compressionStrategy) != 0 ||
        spng_set_option(ctx, SPNG_FILTER_CHOICE, settings.filterChoice) != 0 || spng_set_ihdr(ctx, &header) != 0 ||
        spng_encode_image(ctx, pixels, length, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) {
        return std::nullopt;
    }
    size_t encodedLength = 0;
    int error = 0;
    // spng hands ownership of this buffer to the caller, and it comes from malloc, so it is
    // released with free rather than delete.
    std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
        static_cast<uint8_t*>(spng_get_png_buffer(ctx, &encodedLength, &error)), &std::free);
    if (!buffer || error != 0) return std::nullopt;
    return std::vector<uint8_t>(buffer.get(), buffer.get() + encodedLength);
}

}  // namespace corvane
