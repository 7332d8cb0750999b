// Screenshot encoding on real window images: the bounded PNG with the chosen encoder against libpng with its
// default settings and against the previous encoder (libspng over zlib, level 2, "up"), in the same run, plus a
// sweep of encoder settings that backs the choice.
#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ComputerUseMacOS/capture/Base64.hpp"
#include "ComputerUseMacOS/capture/BitmapScaling.hpp"
#include "ComputerUseMacOS/capture/BoundedPng.hpp"
#include "ComputerUseMacOS/capture/PngEncoder.hpp"

namespace corvane {
namespace {

// The last is the simulated desktop's drawing of its default scene's browser window at backing scale 2, the
// screenshot the end-to-end benchmarks ask for: flat colours, 98 % zero bytes after the "up" filter.
const char* const imageNames[] = {"window-ui-1280x800", "window-photo-1280x800", "window-ui-2560x1600",
                                  "window-photo-2560x1600", "window-simulated-browser-2400x1600"};

// Reads one PNG into RGBA with four bytes a pixel. Any failure throws, so a benchmark never runs
// on an empty or partial image.
Bitmap decodeImage(const std::string& name) {
    const std::string path = std::string(CORVANE_BENCH_DATA_DIR) + "/" + name + ".png";
    std::ifstream file(path, std::ios::binary);
    // A missing file does not fail here; it leaves the vector empty, which the check below
    // catches.
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Declared after the bytes and so destroyed before them, as the context reads from that buffer
    // without copying it. The deleter also frees it when an exception is thrown.
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), &spng_ctx_free);
    spng_ihdr header{};
    size_t length = 0;
    if (bytes.empty() || spng_set_png_buffer(context.get(), bytes.data(), bytes.size()) != 0 ||
        spng_get_ihdr(context.get(), &header) != 0 ||
        spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &length) != 0) {
        throw std::runtime_error("cannot read " + path);
    }
    // The length is the one reported for RGBA8: 1280 by 800 gives 4,096,000 bytes.
    Bitmap bitmap{static_cast<int>(header.width), static_cast<int>(header.height), std::vector<uint8_t>(length)};
    if (spng_decode_image(context.get(), bitmap.rgba.data(), length, SPNG_FMT_RGBA8, 0) != 0) {
        throw std::runtime_error("cannot decode " + path);
    }
    return bitmap;
}

// Decodes an image at its first use and keeps it for the rest of the run. The benchmarks call this
// before their timed loop, so decoding is not measured. References stay valid while further images
// are added, because a map does not move its entries.
const Bitmap& image(const std::string& name) {
    static std::map<std::string, Bitmap> cache;
    auto found = cache.find(name);
    if (found == cache.end()) found = cache.emplace(name, decodeImage(name)).first;
    return found->second;
}

/// libpng, RGBA in; a level below 0 and a filter mask of 0 keep libpng's defaults (zlib's default level,
/// adaptive filtering over all five filters).
std::optional<std::vector<uint8_t>> encodeWithLibpng(const Bitmap& bitmap, int level, int filters) {
    // With no handlers given, libpng reports an error by jumping to the setjmp point below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<uint8_t> out;
    // An error in any later libpng call comes back here, frees both structures and returns no
    // image. The test of info comes first because png may be null, and then there is no jump
    // buffer to set.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::nullopt;
    }
    // Each piece of output is appended to the vector, which libpng hands back as its I/O pointer.
    // Memory needs no flushing, hence the null last argument.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* target = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            target->insert(target->end(), data, data + length);
        },
        nullptr);
    // Level 0 is passed on, since for zlib it means no compression; just negative levels leave the
    // default alone.
    if (level >= 0) png_set_compression_level(png, level);
    if (filters != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_IHDR(png, info, bitmap.width, bitmap.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Writes the header, so the level, filters and image format must be set before it.
    png_write_info(png, info);
    for (int y = 0; y < bitmap.height; ++y) {
        // Rows follow each other without padding, so row y starts at y times width times 4. The
        // cast keeps that product out of int.
        png_write_row(png, bitmap.rgba.data() + static_cast<size_t>(y) * bitmap.width * 4);
    }
    // Finishes the compressed data and writes the end chunk; without it the PNG would be
    // incomplete.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

/// The baseline of the comparison: libpng as it comes.
std::optional<std::vector<uint8_t>> encodeWithLibpngDefaults(const Bitmap& bitmap) {
    return encodeWithLibpng(bitmap, -1, 0);
}

/// The encoder screenshots had before: libspng over zlib at level 2, the "up" filter on every row, an opaque
/// image as RGB.
std::optional<std::vector<uint8_t>> encodeWithPreviousEncoder(const Bitmap& bitmap) {
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
    bool opaque = true;
    for (size_t i = 3; i < bitmap.rgba.size(); i += 4) opaque = opaque && bitmap.rgba[i] == 0xff;
    std::vector<uint8_t> rgb(opaque ? bitmap.rgba.size() / 4 * 3 : 0);
    for (size_t i = 0, o = 0; i < rgb.size(); i += 3, o += 4) {
        rgb[i] = bitmap.rgba[o];
        rgb[i + 1] = bitmap.rgba[o + 1];
        rgb[i + 2] = bitmap.rgba[o + 2];
    }
    spng_ihdr header{};
    header.width = static_cast<uint32_t>(bitmap.width);
    header.height = static_cast<uint32_t>(bitmap.height);
    header.bit_depth = 8;
    header.color_type = opaque ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_ctx* ctx = context.get();
    const uint8_t* pixels = opaque ? rgb.data() : bitmap.rgba.data();
    const size_t length = opaque ? rgb.size() : bitmap.rgba.size();
    if (!ctx || spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1) != 0 ||
        spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 2) != 0 ||
        spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP) != 0 || spng_set_ihdr(ctx, &header) != 0 ||
        spng_encode_image(ctx, pixels, length, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) {
        return std::nullopt;
    }
    size_t encodedLength = 0;
    int error = 0;
    std::unique_ptr<uint8_t, decltype(&std::free)> buffer(
        static_cast<uint8_t*>(spng_get_png_buffer(ctx, &encodedLength, &error)), &std::free);
    if (!buffer || error != 0) return std::nullopt;
    return std::vector<uint8_t>(buffer.get(), buffer.get() + encodedLength);
}

// Called after the timed loop with the last result. The dimensions are reported next to the byte
// count because a smaller file may also come from a smaller image.
void reportPng(benchmark::State& state, const std::optional<BoundedPNG>& png) {
    if (!png) {
        state.SkipWithError("encoding failed");
        return;
    }
    state.counters["bytes"] = static_cast<double>(png->data.size());
    state.counters["width"] = png->width;
    state.counters["height"] = png->height;
}

void BM_BoundedPng_Chosen(benchmark::State& state, const char* name) {
    const Bitmap& bitmap = image(name);
    // Kept outside the loop so that the last result is still there for the counters.
    std::optional<BoundedPNG> png;
    for (auto _ : state) {
        png = boundedPngData(bitmap);
        benchmark::DoNotOptimize(png);
    }
    reportPng(state, png);
}

void BM_BoundedPng_LibpngDefaults(benchmark::State& state, const char* name) {
    const Bitmap& bitmap = image(name);
    std::optional<BoundedPNG> png;
    for (auto _ : state) {
        // Differs from the benchmark above just in the encoder passed in, so the two can be
        // compared image by image.
        png = boundedPngData(bitmap, encodeWithLibpngDefaults);
        benchmark::DoNotOptimize(png);
    }
    reportPng(state, png);
}

void BM_BoundedPng_PreviousEncoder(benchmark::State& state, const char* name) {
    const Bitmap& bitmap = image(name);
    std::optional<BoundedPNG> png;
    for (auto _ : state) {
        png = boundedPngData(bitmap, encodeWithPreviousEncoder);
        benchmark::DoNotOptimize(png);
    }
    reportPng(state, png);
}

/// One encoding at full size with given settings (state ranges: level, row filter).
void BM_EncodeSettings(benchmark::State& state, const char* name) {
    const Bitmap& bitmap = image(name);
    const PngEncoderSettings settings{static_cast<int>(state.range(0)), static_cast<PngRowFilter>(state.range(1))};
    std::optional<std::vector<uint8_t>> png;
    for (auto _ : state) {
        png = encodePng(bitmap, settings);
        benchmark::DoNotOptimize(png);
    }
    if (png) state.counters["bytes"] = static_cast<double>(png->size());
}

/// libpng at a given level and filter mask (state ranges), for the library comparison.
void BM_EncodeLibpng(benchmark::State& state, const char* name) {
    const Bitmap& bitmap = image(name);
    std::optional<std::vector<uint8_t>> png;
    for (auto _ : state) {
        // A range may be negative: the pair -1 and 0 selects libpng's defaults.
        png = encodeWithLibpng(bitmap, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        benchmark::DoNotOptimize(png);
    }
    if (png) state.counters["bytes"] = static_cast<double>(png->size());
}

// Halves both sides, so four source pixels stand behind each of the 1,024,000 results.
void BM_Scale2560To1280(benchmark::State& state) {
    const Bitmap& bitmap = image("window-photo-2560x1600");
    for (auto _ : state) benchmark::DoNotOptimize(scaledBitmap(bitmap, 1280, 800));
}

void BM_Base64OfScreenshot(benchmark::State& state) {
    const std::vector<uint8_t> bytes(maxScreenshotPngBytes, 0xa5);
    for (auto _ : state) benchmark::DoNotOptimize(base64Encoded(bytes));
    // The rate counts the bytes going in; the Base64 text coming out is about a third longer.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void registerAll() {
    for (const char* name : imageNames) {
        benchmark::RegisterBenchmark((std::string("BM_BoundedPng_Chosen/") + name).c_str(), BM_BoundedPng_Chosen, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_BoundedPng_LibpngDefaults/") + name).c_str(),
                                     BM_BoundedPng_LibpngDefaults, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_BoundedPng_PreviousEncoder/") + name).c_str(),
                                     BM_BoundedPng_PreviousEncoder, name)
            ->Unit(benchmark::kMillisecond);
    }
    // The sweep behind the chosen settings (level, row filter), on the two 1280x800 images.
    for (const char* name : {"window-ui-1280x800", "window-photo-1280x800"}) {
        auto* sweep = benchmark::RegisterBenchmark((std::string("BM_EncodeSettings/") + name).c_str(),
                                                   BM_EncodeSettings, name);
        sweep->Unit(benchmark::kMillisecond)->ArgNames({"level", "filter"});
        for (int level : {1, 2, 3, 4, 6, 9}) {
            for (PngRowFilter filter : {PngRowFilter::none, PngRowFilter::sub, PngRowFilter::up, PngRowFilter::paeth})
                sweep->Args({level, static_cast<int>(filter)});
        }
        // The other library at its defaults and at the chosen level and filter.
        benchmark::RegisterBenchmark((std::string("BM_EncodeLibpng/") + name).c_str(), BM_EncodeLibpng, name)
            ->Unit(benchmark::kMillisecond)
            ->ArgNames({"level", "filters"})
            ->Args({-1, 0})
            ->Args({1, PNG_FILTER_UP});
    }
    benchmark::RegisterBenchmark("BM_Scale2560To1280", BM_Scale2560To1280)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Base64OfScreenshot", BM_Base64OfScreenshot)->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace corvane

// Written out in place of the library's ready-made main so that registerAll can run first.
int main(int argc, char** argv) {
    corvane::registerAll();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the options it knows from argv. Whatever remains is reported, and the
    // program stops before it measures anything.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
