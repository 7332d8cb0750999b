#include "ComputerUseMacOS/capture/PngEncoder.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include <libdeflate.h>
#include <zlib.h>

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
    // ANDing the alpha bytes leaves 0xff only when each one is 0xff; a single 0xfe changes the
    // result. The loop ends on pointer equality, so it needs a byte count divisible by four, and
    // encodePng calls it only after isWellFormed.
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

/// Whether the filtered image is mostly zero bytes (flat areas, rows repeating the row above), judged on every
/// eighth row. Such images are where libdeflate is slowest: its match finder walks every position of a long
/// match, so a window image of flat colours costs as much as a photograph.
bool mostlyRuns(const uint8_t* filtered, size_t length, size_t rowBytes) {
    constexpr size_t worthSplitting = size_t{1} << 20;
    if (length < worthSplitting) return false;
    size_t zeros = 0, seen = 0;
    for (size_t row = 0; row + rowBytes <= length; row += 8 * rowBytes) {
        for (size_t i = row; i < row + rowBytes; ++i) zeros += filtered[i] == 0;
        seen += rowBytes;
    }
    return zeros * 10 >= seen * 9;
}

/// One strip as raw deflate at zlib's default level, primed with the 32 kB before it so that matches reach
/// back across the cut; every strip but the last ends on a byte boundary with a sync flush, so the strips
/// concatenated are one stream. Empty on failure.
std::vector<uint8_t> deflateStrip(const uint8_t* begin, size_t length, const uint8_t* dictionaryStart, bool last) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::vector<uint8_t> out;
    if (dictionaryStart < begin &&
        deflateSetDictionary(&stream, dictionaryStart, static_cast<uInt>(begin - dictionaryStart)) != Z_OK) {
        deflateEnd(&stream);
        return {};
    }
    out.resize(deflateBound(&stream, static_cast<uLong>(length)) + 16);
    stream.next_in = const_cast<Bytef*>(begin);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool complete = last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0;
    out.resize(complete ? out.size() - stream.avail_out : 0);
    deflateEnd(&stream);
    return out;
}

/// A zlib stream of the data compressed in strips on several threads: the header, the strips, the checksum.
/// The compressor of flat images gets most of its speed from the threads, and its default level writes them
/// smaller than libdeflate's fast levels do. Empty on failure.
std::vector<uint8_t> compressRunsInStrips(const uint8_t* data, size_t length) {
    constexpr size_t window = 32768;
    const size_t strips = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    const size_t per = (length + strips - 1) / strips;
    std::vector<std::vector<uint8_t>> parts(strips);
    std::vector<std::thread> workers;
    workers.reserve(strips - 1);
    auto work = [&](size_t i) {
        const size_t begin = std::min(length, i * per), end = std::min(length, begin + per);
        parts[i] = deflateStrip(data + begin, end - begin, data + (begin > window ? begin - window : 0),
                                i + 1 == strips);
    };
    try {
        for (size_t i = 1; i < strips; ++i) workers.emplace_back(work, i);
    } catch (const std::system_error&) {
        // No thread to be had: the strips are compressed here, one after the other.
    }
    work(0);
    for (size_t i = workers.size() + 1; i < strips; ++i) work(i);
    for (std::thread& worker : workers) worker.join();
    std::vector<uint8_t> out = {0x78, 0x9c};
    for (const std::vector<uint8_t>& part : parts) {
        if (part.empty()) return {};
        out.insert(out.end(), part.begin(), part.end());
    }
    putBigEndian(out, libdeflate_adler32(1, data, length));
    return out;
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
    std::vector<uint8_t> runsCompressed;
    std::unique_ptr<uint8_t[]> compressed;
    size_t compressedLength = 0;
    if (settings.flatImagesInStrips && mostlyRuns(filtered.get(), filteredLength, rowLength + 1)) {
        runsCompressed = compressRunsInStrips(filtered.get(), filteredLength);
        if (runsCompressed.empty()) return std::nullopt;
        compressedLength = runsCompressed.size();
    } else {
        const size_t bound = libdeflate_zlib_compress_bound(compressor, filteredLength);
        compressed.reset(new uint8_t[bound]);
        compressedLength = libdeflate_zlib_compress(compressor, filtered.get(), filteredLength, compressed.get(), bound);
        if (compressedLength == 0) return std::nullopt;
    }
    if (compressedLength > 0x7fffffff) return std::nullopt;
    const uint8_t* data = compressed ? compressed.get() : runsCompressed.data();

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.reserve(png.size() + 25 + 12 + compressedLength + 12);
    size_t chunk = openChunk(png, "IHDR");
    putBigEndian(png, static_cast<uint32_t>(width));
    putBigEndian(png, static_cast<uint32_t>(height));
    png.insert(png.end(), {8, static_cast<uint8_t>(opaque ? 2 : 6), 0, 0, 0});
    closeChunk(png, chunk);
    chunk = openChunk(png, "IDAT");
    png.insert(png.end(), data, data + compressedLength);
    closeChunk(png, chunk);
    closeChunk(png, openChunk(png, "IEND"));
    return png;
}

}  // namespace corvane
