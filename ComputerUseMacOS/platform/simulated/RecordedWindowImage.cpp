#include "ComputerUseMacOS/platform/simulated/RecordedWindowImage.hpp"

#include <spng.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace corvane::simulated {
namespace {

/// Larger than any window a screen shows at any scale; a file claiming more is not a window's picture.
constexpr uint32_t maxPictureSide = 16384;

bool sameStored(const StoredValue& a, const StoredValue& b) { return a.error == b.error && a.value == b.value; }

bool sameFrame(const std::optional<CGRect>& a, const std::optional<CGRect>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->minX() == b->minX() && a->minY() == b->minY() && a->width() == b->width() &&
                  a->height() == b->height());
}

}  // namespace

Bitmap RecordedWindowImage::readPng(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read the image file " + path);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), &spng_ctx_free);
    spng_ihdr header{};
    size_t length = 0;
    if (!context || spng_set_png_buffer(context.get(), bytes.data(), bytes.size()) != 0 ||
        spng_get_ihdr(context.get(), &header) != 0) {
        throw std::runtime_error(path + " is not a PNG image");
    }
    if (header.width < 1 || header.height < 1 || header.width > maxPictureSide || header.height > maxPictureSide) {
        throw std::runtime_error(path + ": a window image is 1 to " + std::to_string(maxPictureSide) +
                                 " pixels on each side");
    }
    Bitmap bitmap;
    if (spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &length) != 0 ||
        length != static_cast<size_t>(header.width) * header.height * 4) {
        throw std::runtime_error(path + " is not a PNG image");
    }
    bitmap.width = static_cast<int>(header.width);
    bitmap.height = static_cast<int>(header.height);
    bitmap.rgba.resize(length);
    if (spng_decode_image(context.get(), bitmap.rgba.data(), length, SPNG_FMT_RGBA8, 0) != 0) {
        throw std::runtime_error(path + " is not a PNG image");
    }
    return bitmap;
}

RecordedWindowImage::RecordedWindowImage(Bitmap pixels, const DesktopState& state, uint64_t window)
    : pixels_(std::move(pixels)) {
    std::vector<uint64_t> stack{window};
    while (!stack.empty()) {
        const uint64_t id = stack.back();
        stack.pop_back();
        const SimElement* e = state.element(id);
        if (!e || looks_.count(id)) continue;
        looks_.emplace(id, Look{e->attributes, e->frame, e->children, e->attached});
        stack.insert(stack.end(), e->children.begin(), e->children.end());
    }
    if (const SimElement* w = state.element(window)) {
        for (const SimApplication& app : state.applications)
            if (app.pid == w->pid) focus_ = app.focusedElement;
    }
}

bool RecordedWindowImage::differs(const SimElement& e, const Look& look) const {
    if (e.attached != look.attached || !sameFrame(e.frame, look.frame) || e.children != look.children) return true;
    if (e.attributes.size() != look.attributes.size()) return true;
    auto recorded = look.attributes.begin();
    for (auto now = e.attributes.begin(); now != e.attributes.end(); ++now, ++recorded) {
        if (now->first != recorded->first || !sameStored(now->second, recorded->second)) return true;
    }
    return false;
}

std::unordered_set<uint64_t> RecordedWindowImage::changedElements(const DesktopState& state, uint64_t window) const {
    std::unordered_set<uint64_t> changed, seen;
    std::vector<uint64_t> stack{window};
    while (!stack.empty()) {
        const uint64_t id = stack.back();
        stack.pop_back();
        const SimElement* e = state.element(id);
        if (!e || !seen.insert(id).second) continue;
        auto look = looks_.find(id);
        if (look == looks_.end() || differs(*e, look->second)) changed.insert(id);
        stack.insert(stack.end(), e->children.begin(), e->children.end());
    }
    return changed;
}

}  // namespace corvane::simulated
