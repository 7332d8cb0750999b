#include "ComputerUseMacOS/capture/PngEncoder.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <libdeflate.h>

#include "ComputerUseMacOS/capture/BitmapScaling.hpp"

namespace corvane {
namespace {

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

/// A compressor of the level, kept per thread: making one allocates its match finder's tables, which costs
/// as much as compressing a small image.
libdeflate_compressor* compressorFor(int level) {
    thread_local int keptLevel = 0;
    thread_local Compressor kept;
    if (!kept || keptLevel != level) {
        kept.reset(libdeflate_alloc_compressor(level));
        keptLevel = kept ? level : 0;
    }
    return kept.get();
}

bool isOpaque(const Bitmap& bitmap) {
    const uint8_t* pixel = bitmap.rgba.data();
    const uint8_t* end = pixel + bitmap.rgba.size();
    uint8_t all = 0xff;
    for (; pixel != end; pixel += 4) all &= pixel[3];
    return all == 0xff;
}

uint8_t paethPredictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

/// out[i] = a[i] - b[i] modulo 256, eight bytes at a time in one 64-bit word (the borrow of each byte kept out
/// of the next), since the compiler does not vectorise the byte loop when the rows might overlap.
void subtractBytes(const uint8_t* a, const uint8_t* b, size_t length, uint8_t* out) {
    constexpr uint64_t high = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        const uint64_t difference = ((x | high) - (y & ~high)) ^ ((x ^ ~y) & high);
        std::memcpy(out + i, &difference, 8);
    }
    for (; i < length; ++i) out[i] = static_cast<uint8_t>(a[i] - b[i]);
}

/// The filtered bytes of one RGBA row (`above` null for the first row). Each channel is predicted from the
/// same channel of its neighbours, so filtering before the alpha bytes are dropped gives what filtering the RGB
/// row would, over contiguous bytes.
void filterRow(PngRowFilter filter, const uint8_t* row, const uint8_t* above, size_t length, uint8_t* out) {
    constexpr size_t pixel = 4;
    switch (filter) {
        case PngRowFilter::none:
            std::memcpy(out, row, length);
            break;
        case PngRowFilter::sub:
            std::memcpy(out, row, std::min(length, pixel));
            if (length > pixel) subtractBytes(row + pixel, row, length - pixel, out + pixel);
            break;
        case PngRowFilter::up:
            if (!above) return filterRow(PngRowFilter::none, row, above, length, out);
            subtractBytes(row, above, length, out);
            break;
        case PngRowFilter::paeth:
            for (size_t i = 0; i < length; ++i) {
                const int left = i >= pixel ? row[i - pixel] : 0;
                const int up = above ? above[i] : 0;
                const int upperLeft = above && i >= pixel ? above[i - pixel] : 0;
                out[i] = static_cast<uint8_t>(row[i] - paethPredictor(left, up, upperLeft));
            }
            break;
    }
}

/// The RGB bytes of RGBA pixels: four bytes copied per pixel at three-byte steps, the fourth overwritten by
/// the next pixel, so `out` must have one byte to spare after the row.
void packRgb(const uint8_t* rgba, size_t width, uint8_t* out) {
    for (size_t x = 0; x < width; ++x) std::memcpy(out + 3 * x, rgba + 4 * x, 4);
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

/// Fills in the length of the chunk opened at `lengthAt`, whose data now ends `out`, and appends its
/// checksum: the data is written in place, never copied.
void closeChunk(std::vector<uint8_t>& out, size_t lengthAt) {
    const size_t dataLength = out.size() - lengthAt - 8;
    for (int i = 0; i < 4; ++i) out[lengthAt + i] = static_cast<uint8_t>(dataLength >> (24 - 8 * i));
    putBigEndian(out, libdeflate_crc32(0, out.data() + lengthAt + 4, dataLength + 4));
}

size_t openChunk(std::vector<uint8_t>& out, const char type[4]) {
    const size_t lengthAt = out.size();
    out.insert(out.end(), 4, 0);
    out.insert(out.end(), type, type + 4);
    return lengthAt;
}

}  // namespace

std::optional<std::vector<uint8_t>> encodePng(const Bitmap& bitmap, const PngEncoderSettings& settings) {
    if (!isWellFormed(bitmap)) return std::nullopt;
    libdeflate_compressor* compressor = compressorFor(settings.compressionLevel);
    if (!compressor) return std::nullopt;

    const bool opaque = isOpaque(bitmap);
    const size_t width = static_cast<size_t>(bitmap.width), height = static_cast<size_t>(bitmap.height);
    const size_t rowLength = width * (opaque ? 3 : 4);
    const size_t filteredLength = (rowLength + 1) * height;
    // The buffers are written in full before they are read, so they are left uninitialised; the filtered
    // rows have the byte to spare that packing RGB needs after the last one.
    std::unique_ptr<uint8_t[]> filtered(new uint8_t[filteredLength + 1]);
    std::unique_ptr<uint8_t[]> rgbaRow(opaque ? new uint8_t[width * 4] : nullptr);
    for (size_t y = 0; y < height; ++y) {
        uint8_t* out = filtered.get() + y * (rowLength + 1);
        const uint8_t* row = bitmap.rgba.data() + y * width * 4;
        const uint8_t* above = y > 0 ? row - width * 4 : nullptr;
        if (opaque) {
            filterRow(settings.filter, row, above, width * 4, rgbaRow.get());
            packRgb(rgbaRow.get(), width, out + 1);
        } else {
            filterRow(settings.filter, row, above, width * 4, out + 1);
        }
        out[0] = static_cast<uint8_t>(settings.filter);
    }
    const size_t bound = libdeflate_zlib_compress_bound(compressor, filteredLength);
    std::unique_ptr<uint8_t[]> compressed(new uint8_t[bound]);
    const size_t compressedLength =
        libdeflate_zlib_compress(compressor, filtered.get(), filteredLength, compressed.get(), bound);
    if (compressedLength == 0 || compressedLength > 0x7fffffff) return std::nullopt;

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.reserve(png.size() + 25 + 12 + compressedLength + 12);
    size_t chunk = openChunk(png, "IHDR");
    putBigEndian(png, static_cast<uint32_t>(width));
    putBigEndian(png, static_cast<uint32_t>(height));
    png.insert(png.end(), {8, static_cast<uint8_t>(opaque ? 2 : 6), 0, 0, 0});
    closeChunk(png, chunk);
    chunk = openChunk(png, "IDAT");
    png.insert(png.end(), compressed.get(), compressed.get() + compressedLength);
    closeChunk(png, chunk);
    closeChunk(png, openChunk(png, "IEND"));
    return png;
}

}  // namespace corvane
