#include "ComputerUseMacOS/platform/native/X11WindowCapture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <memory>

namespace corvane {
namespace {

struct XImageDeleter {
    void operator()(XImage* image) const {
        if (image) XDestroyImage(image);
    }
};
using XImageRef = std::unique_ptr<XImage, XImageDeleter>;

struct XFreeDeleter {
    void operator()(void* data) const {
        if (data) XFree(data);
    }
};

/// The server's name for a redirected window's pixels, freed when this goes. Naming a window that is not
/// redirected fails on the server (the error is ignored), and reading the name then gives no image.
class NamedWindowPixmap {
public:
    NamedWindowPixmap(Display* display, Window window)
        : display_(display), pixmap_(XCompositeNameWindowPixmap(display, window)) {}
    ~NamedWindowPixmap() { XFreePixmap(display_, pixmap_); }
    NamedWindowPixmap(const NamedWindowPixmap&) = delete;
    NamedWindowPixmap& operator=(const NamedWindowPixmap&) = delete;
    Pixmap get() const { return pixmap_; }

private:
    Display* display_;
    Pixmap pixmap_;
};

std::optional<PixelRect> intersection(const PixelRect& a, const PixelRect& b) {
    const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top) return std::nullopt;
    return PixelRect{left, top, right - left, bottom - top};
}

/// An image as the capture seam's bitmap: 24- and 32-bit true colour with any channel masks. A 32-bit window
/// (one with an alpha channel) holds premultiplied colour, which the bitmap keeps straight; other depths are
/// opaque.
Bitmap toBitmap(const XImage& image) {
    Bitmap bitmap;
    bitmap.width = image.width;
    bitmap.height = image.height;
    bitmap.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
    auto shiftOf = [](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    };
    const int redShift = shiftOf(image.red_mask), greenShift = shiftOf(image.green_mask),
              blueShift = shiftOf(image.blue_mask);
    const bool fast = image.bits_per_pixel == 32 && image.byte_order == LSBFirst;
    const bool alpha = image.depth == 32;
    uint8_t* out = bitmap.rgba.data();
    for (int y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.data + static_cast<ptrdiff_t>(y) * image.bytes_per_line);
        for (int x = 0; x < image.width; ++x) {
            const unsigned long pixel = fast ? row[x] : XGetPixel(const_cast<XImage*>(&image), x, y);
            const unsigned a = alpha ? (pixel >> 24) & 0xff : 255;
            auto straight = [a](unsigned long channel) {
                return static_cast<uint8_t>(a == 255 ? channel : a == 0 ? 0 : std::min(255ul, (channel * 255 + a / 2) / a));
            };
            *out++ = straight((pixel & image.red_mask) >> redShift);
            *out++ = straight((pixel & image.green_mask) >> greenShift);
            *out++ = straight((pixel & image.blue_mask) >> blueShift);
            *out++ = static_cast<uint8_t>(a);
        }
    }
    return bitmap;
}

}  // namespace

bool isCovered(const PixelRect& window, const PixelRect& screen, const std::vector<PixelRect>& above) {
    const std::optional<PixelRect> shown = intersection(window, screen);
    if (!shown) return false;
    return std::any_of(above.begin(), above.end(),
                       [&](const PixelRect& frame) { return intersection(*shown, frame).has_value(); });
}

X11WindowCapture::X11WindowCapture(_XDisplay* display, unsigned long root) : display_(display), root_(root) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 2;
    // Naming a window's pixmap came with version 0.2 of the extension.
    composite_ = XCompositeQueryExtension(display_, &eventBase, &errorBase) &&
                 XCompositeQueryVersion(display_, &major, &minor) && (major > 0 || minor >= 2);
}

PixelRect X11WindowCapture::screen() {
    const int number = DefaultScreen(display_);
    return PixelRect{0, 0, DisplayWidth(display_, number), DisplayHeight(display_, number)};
}

std::optional<unsigned long> X11WindowCapture::topLevelOf(unsigned long client) {
    Window window = client;
    for (int depth = 0; depth < 16; ++depth) {
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return std::nullopt;
        std::unique_ptr<Window, XFreeDeleter> owned(children);
        if (parent == root || parent == None) return window;
        window = parent;
    }
    return window;
}

std::optional<Bitmap> X11WindowCapture::ownPixels(unsigned long topLevel) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, topLevel, &attributes) || attributes.width <= 0 || attributes.height <= 0) {
        return std::nullopt;
    }
    const NamedWindowPixmap pixmap(display_, topLevel);
    XImageRef image(XGetImage(display_, pixmap.get(), 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap));
    if (!image) return std::nullopt;
    // A pixmap has no visual, so the image comes without the colour masks: they are the window's.
    image->red_mask = attributes.visual->red_mask;
    image->green_mask = attributes.visual->green_mask;
    image->blue_mask = attributes.visual->blue_mask;
    return toBitmap(*image);
}

std::optional<Bitmap> X11WindowCapture::screenPixels(const PixelRect& area) {
    XImageRef image(XGetImage(display_, root_, area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap));
    if (!image) return std::nullopt;
    return toBitmap(*image);
}

std::vector<PixelRect> X11WindowCapture::framesAbove(unsigned long topLevel) {
    std::vector<PixelRect> frames;
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root_, &root, &parent, &children, &count)) return frames;
    std::unique_ptr<Window, XFreeDeleter> owned(children);
    // The root's children come bottom to top.
    const Window* end = children + count;
    const Window* self = std::find(static_cast<const Window*>(children), end, static_cast<Window>(topLevel));
    for (const Window* above = self == end ? end : self + 1; above != end; ++above) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, *above, &attributes)) continue;
        if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
        frames.push_back(PixelRect{attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                                   attributes.height + 2 * attributes.border_width});
    }
    return frames;
}

std::optional<Bitmap> X11WindowCapture::windowImage(unsigned long client, const PixelRect& frame) {
    const std::optional<unsigned long> topLevel = topLevelOf(client);
    if (!topLevel) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(redirectedAt_, [&](const auto& entry) { return now - entry.second > repaintAllowance; });
    if (composite_) {
        // Redirected already (by a compositing manager, or by an earlier capture) unless this fails.
        std::optional<Bitmap> own = ownPixels(*topLevel);
        if (!own) {
            XCompositeRedirectWindow(display_, *topLevel, CompositeRedirectAutomatic);
            own = ownPixels(*topLevel);
            if (own) redirectedAt_[*topLevel] = now;
        }
        // A new pixmap starts as a copy of the screen, and its covered parts show the cover until the
        // application has drawn them again (the server asks it to, at once, but it answers in its own time).
        if (own && (!redirectedAt_.contains(*topLevel) || !isCovered(frame, screen(), framesAbove(*topLevel)))) {
            return own;
        }
    }
    // The screen holds what is visible: the window's frame, cut to the screen, with what covers it.
    const std::optional<PixelRect> shown = intersection(frame, screen());
    if (!shown) return std::nullopt;
    std::optional<Bitmap> seen = screenPixels(*shown);
    if (seen) seen->coveredByOtherWindows = isCovered(frame, screen(), framesAbove(*topLevel));
    return seen;
}

bool X11WindowCapture::canReadImages() {
    return XImageRef(XGetImage(display_, root_, 0, 0, 1, 1, AllPlanes, ZPixmap)) != nullptr;
}

}  // namespace corvane
