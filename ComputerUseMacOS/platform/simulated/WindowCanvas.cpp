#include "ComputerUseMacOS/platform/simulated/WindowCanvas.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "ComputerUseMacOS/platform/simulated/WindowFonts.hpp"

namespace corvane::simulated {
namespace {

void setSource(cairo_t* cr, Colour c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void roundedPath(cairo_t* cr, const CGRect& r, double radius) {
    // Half the shorter side is the largest radius that fits: 6 on a 20 by 8 rectangle becomes 4.
    // Negative sizes would reverse the clamp's limits, so roundedRect checks them first.
    radius = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
    const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    constexpr double quarter = std::numbers::pi / 2;
    cairo_new_sub_path(cr);
    // The corners run top right, bottom right, bottom left, top left; Cairo joins each arc to the
    // one before with a straight edge.
    cairo_arc(cr, x1 - radius, y0 + radius, radius, -quarter, 0);
    cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, quarter);
    cairo_arc(cr, x0 + radius, y1 - radius, radius, quarter, 2 * quarter);
    cairo_arc(cr, x0 + radius, y0 + radius, radius, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
}

// Pango measures in 1/PANGO_SCALE of a point, so 13 points are 13312 units.
int pangoUnits(double points) { return static_cast<int>(std::lround(points * PANGO_SCALE)); }
double points(int units) { return static_cast<double>(units) / PANGO_SCALE; }

// Owns one Pango layout and its font description for the length of a measurement or a drawing.
// Copying is disabled because two owners would release the same objects twice.
class Layout {
public:
    Layout(PangoContext* context, std::string_view text, const TextStyle& style)
        : layout_(pango_layout_new(context)), font_(pango_font_description_new()) {
        // Pango keeps this pointer without copying the name, which works because the family is a
        // constant that outlives the description.
        pango_font_description_set_family_static(font_, WindowFonts::family);
        pango_font_description_set_weight(font_, style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        setSize(style.size);
        pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
        if (style.underline) {
            PangoAttrList* attributes = pango_attr_list_new();
            pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
            pango_layout_set_attributes(layout_, attributes);
            // The layout holds its own reference to the list, so only the local one is dropped.
            pango_attr_list_unref(attributes);
        }
    }
    ~Layout() {
        pango_font_description_free(font_);
        g_object_unref(layout_);
    }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    void setSize(double size) {
        pango_font_description_set_absolute_size(font_, size * PANGO_SCALE);
        // The layout copies the description, so a new size takes effect only when the description
        // is set again.
        pango_layout_set_font_description(layout_, font_);
    }
    CGSize size() const {
        int width = 0, height = 0;
        pango_layout_get_size(layout_, &width, &height);
        return {points(width), points(height)};
    }
    PangoLayout* get() const { return layout_; }

private:
    PangoLayout* layout_;
    PangoFontDescription* font_;
};

}  // namespace

// Both dimensions of the bounds must be non-zero, as they divide the pixel size. For 400 points
// drawn into 800 pixels the scale is 2 and a hairline is 0.5 points.
WindowCanvas::WindowCanvas(int width, int height, const CGRect& bounds, Colour background)
    : bitmap_{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)} {
    // Cairo's 32-bit format needs no row padding, so it draws straight into the bitmap's buffer.
    surface_ = cairo_image_surface_create_for_data(bitmap_.rgba.data(), CAIRO_FORMAT_ARGB32, width, height, width * 4);
    cairo_ = cairo_create(surface_);
    const double sx = width / bounds.width(), sy = height / bounds.height();
    hairline_ = 1 / std::max(sx, sy);
    cairo_scale(cairo_, sx, sy);
    // Applied after the scale, so the offset is in points and the top left corner of the bounds
    // lands on pixel (0, 0).
    cairo_translate(cairo_, -bounds.minX(), -bounds.minY());
    setSource(cairo_, background);
    cairo_paint(cairo_);
    pango_ = WindowFonts::shared().createContext();
    pango_cairo_update_context(cairo_, pango_);
}

WindowCanvas::~WindowCanvas() {
    g_object_unref(pango_);
    cairo_destroy(cairo_);
    cairo_surface_destroy(surface_);
}

void WindowCanvas::pushClip(const CGRect& clip) {
    // Saves the whole drawing state, not just the clip, so each pushClip needs one popClip, and
    // colours or line settings changed in between are undone too.
    cairo_save(cairo_);
    cairo_rectangle(cairo_, clip.minX(), clip.minY(), clip.width(), clip.height());
    cairo_clip(cairo_);
}

void WindowCanvas::popClip() { cairo_restore(cairo_); }

void WindowCanvas::fillRect(const CGRect& r, Colour c) {
    setSource(cairo_, c);
    cairo_rectangle(cairo_, r.minX(), r.minY(), r.width(), r.height());
    cairo_fill(cairo_);
}

void WindowCanvas::roundedRect(const CGRect& r, double radius, Colour fill, Colour stroke, double strokeWidth) {
    if (r.width() <= 0 || r.height() <= 0) return;
    if (fill.a > 0) {
        roundedPath(cairo_, r, radius);
        setSource(cairo_, fill);
        cairo_fill(cairo_);
    }
    const double inset = strokeWidth / 2;
    if (stroke.a > 0 && strokeWidth > 0 && r.width() > strokeWidth && r.height() > strokeWidth) {
        // A stroke is centred on its path, so the path moves inwards by half the width to keep the
        // outer edge on the rectangle. A radius below that half turns negative here and is raised
        // to 0 by roundedPath.
        roundedPath(cairo_, {{r.minX() + inset, r.minY() + inset}, {r.width() - strokeWidth, r.height() - strokeWidth}},
                    radius - inset);
        setSource(cairo_, stroke);
        cairo_set_line_width(cairo_, strokeWidth);
        cairo_stroke(cairo_);
    }
}

void WindowCanvas::line(CGPoint from, CGPoint to, Colour c, double width) {
    setSource(cairo_, c);
    cairo_set_line_width(cairo_, width);
    // The cap is set on each call because polyline leaves round caps in the shared context.
    cairo_set_line_cap(cairo_, CAIRO_LINE_CAP_BUTT);
    cairo_move_to(cairo_, from.x, from.y);
    cairo_line_to(cairo_, to.x, to.y);
    cairo_stroke(cairo_);
}

void WindowCanvas::circle(CGPoint centre, double radius, Colour fill, Colour stroke, double strokeWidth) {
    if (radius <= 0) return;
    cairo_new_sub_path(cairo_);
    cairo_arc(cairo_, centre.x, centre.y, radius, 0, 2 * std::numbers::pi);
    setSource(cairo_, fill);
    if (stroke.a > 0 && strokeWidth > 0) {
        cairo_fill_preserve(cairo_);
        cairo_new_path(cairo_);
        // With radius 8 and a stroke of 2 the ring is drawn at radius 7, so its outer edge stays
        // at 8.
        cairo_arc(cairo_, centre.x, centre.y, std::max(0.0, radius - strokeWidth / 2), 0, 2 * std::numbers::pi);
        setSource(cairo_, stroke);
        cairo_set_line_width(cairo_, strokeWidth);
        cairo_stroke(cairo_);
    } else {
        cairo_fill(cairo_);
    }
}

void WindowCanvas::polyline(std::initializer_list<CGPoint> points, Colour c, double width) {
    if (points.size() < 2) return;
    setSource(cairo_, c);
    cairo_set_line_width(cairo_, width);
    cairo_set_line_cap(cairo_, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cairo_, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(cairo_, points.begin()->x, points.begin()->y);
    for (auto p = points.begin() + 1; p != points.end(); ++p) cairo_line_to(cairo_, p->x, p->y);
    cairo_stroke(cairo_);
}

double WindowCanvas::textWidth(std::string_view text, const TextStyle& style) {
    Layout layout(pango_, text, style);
    return layout.size().width;
}

void WindowCanvas::text(const CGRect& box, std::string_view text, const TextStyle& style, std::optional<TextMark> mark,
                        Colour markColour) {
    // Empty text with a mark still goes on, so that an empty field shows its caret.
    if (box.width() <= 0 || box.height() <= 0 || (text.empty() && !mark)) return;
    // No more characters than the box could show at the narrowest glyph width: shaping and line breaking cost
    // grows with the text, and a long unbroken run is costly to wrap. A marked line keeps the part before
    // its caret, as a field scrolled to the caret shows it.
    const bool wrapping = style.flow == TextStyle::Flow::paragraph || style.flow == TextStyle::Flow::document;
    const double lines = wrapping ? std::ceil(box.height() / style.size) + 1 : 1;
    // Counted in characters: a box 100 wide at size 13 gives 39 + 2 = 41 for one line. The cap of
    // a million bounds the work and keeps the cast in range.
    const auto fits = static_cast<size_t>(std::min(1e6, (std::ceil(box.width() / (0.2 * style.size)) + 2) * lines));
    if (text.size() > fits) {
        const char* begin = text.data();
        const char* end = text.data() + text.size();
        size_t from = 0;
        // Starts the kept part three quarters of the allowance before the caret, leaving the rest
        // for text after it. With 41 allowed and a caret at byte 200 of ASCII text, it steps back
        // 30 characters to byte 170. Stepping by UTF-8 character avoids cutting one in half.
        if (mark && mark->end > fits * 3 / 4) {
            const char* keep = begin + std::min(mark->end, text.size());
            for (size_t n = 0; n < fits * 3 / 4 && keep > begin; ++n) keep = g_utf8_find_prev_char(begin, keep);
            from = static_cast<size_t>(keep - begin);
        }
        const char* stop = begin + from;
        for (size_t n = 0; n < fits && stop; ++n) stop = g_utf8_find_next_char(stop, end);
        // The search returns null once it reaches the end, meaning that all the remaining text
        // fits.
        if (!stop) stop = end;
        text = text.substr(from, static_cast<size_t>(stop - (begin + from)));
        if (mark) {
            // Mark offsets are in bytes of the full text, so they shift with the cut; a selection
            // starting before it now starts at 0.
            mark->start = mark->start > from ? mark->start - from : 0;
            mark->end = mark->end > from ? mark->end - from : 0;
        }
    }
    Layout layout(pango_, text, style);
    PangoLayout* pl = layout.get();
    if (wrapping) {
        pango_layout_set_width(pl, pangoUnits(box.width()));
        pango_layout_set_wrap(pl, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(pl, style.align == TextStyle::Align::centre ? PANGO_ALIGN_CENTER
                                       : style.align == TextStyle::Align::end  ? PANGO_ALIGN_RIGHT
                                                                               : PANGO_ALIGN_LEFT);
        if (style.flow == TextStyle::Flow::paragraph) {
            // With ellipsizing on, a positive height limits how many lines are laid out. A
            // document sets neither and is cut by the clip below.
            pango_layout_set_height(pl, pangoUnits(box.height()));
            pango_layout_set_ellipsize(pl, PANGO_ELLIPSIZE_END);
        }
    } else {
        // Keeps line breaks in the text from starting a second line.
        pango_layout_set_single_paragraph_mode(pl, TRUE);
    }
    if (style.flow == TextStyle::Flow::label && layout.size().width > box.width()) {
        // Shrinking a little keeps a whole word readable where a real control would be drawn a bit tighter;
        // beyond that the text ends with an ellipsis rather than being cut mid-glyph.
        layout.setSize(style.size * std::max(0.7, box.width() / layout.size().width));
        if (layout.size().width > box.width()) {
            pango_layout_set_width(pl, pangoUnits(box.width()));
            pango_layout_set_ellipsize(pl, PANGO_ELLIPSIZE_END);
        }
    }
    const CGSize extent = layout.size();
    double x = box.minX();
    // Wrapped text is already aligned by Pango within the box width, so shifting it here would
    // move it twice.
    if (!wrapping) {
        if (style.align == TextStyle::Align::centre) x += (box.width() - extent.width) / 2;
        if (style.align == TextStyle::Align::end) x += box.width() - extent.width;
    }
    double y = box.minY();
    // Centres vertically; a document, or a paragraph filling the box, starts at the top.
    if (style.flow == TextStyle::Flow::line || style.flow == TextStyle::Flow::label ||
        (style.flow == TextStyle::Flow::paragraph && extent.height < box.height()))
        y += (box.height() - extent.height) / 2;

    PangoRectangle caret{};
    if (mark) {
        const int length = static_cast<int>(text.size());
        const int start = std::min(static_cast<int>(mark->start), length), end = std::min(static_cast<int>(mark->end), length);
        pango_layout_get_cursor_pos(pl, end, &caret, nullptr);
        // A field scrolls its text so that the caret stays in view, as a focused field does while typing.
        if (style.flow == TextStyle::Flow::line) {
            // The 2 leaves room for the caret itself: in a box from 0 to 100 with the caret at
            // 150, the overflow is 52 and the caret ends up at 98.
            const double overflow = x + points(caret.x) + 2 - box.maxX();
            if (overflow > 0) x -= overflow;
        }
        mark->start = static_cast<size_t>(start);
        mark->end = static_cast<size_t>(end);
    }

    cairo_save(cairo_);
    cairo_rectangle(cairo_, box.minX(), box.minY(), box.width(), box.height());
    cairo_clip(cairo_);
    if (mark && mark->start < mark->end) {
        setSource(cairo_, markColour);
        PangoLayoutIter* lines = pango_layout_get_iter(pl);
        do {
            PangoLayoutLine* current = pango_layout_iter_get_line_readonly(lines);
            int top = 0, bottom = 0;
            pango_layout_iter_get_line_yrange(lines, &top, &bottom);
            int* ranges = nullptr;
            int count = 0;
            // One line can give several ranges, since a selection across mixed left-to-right and
            // right-to-left text need not be contiguous.
            pango_layout_line_get_x_ranges(current, static_cast<int>(mark->start), static_cast<int>(mark->end), &ranges,
                                           &count);
            for (int i = 0; i < count; ++i) {
                cairo_rectangle(cairo_, x + points(ranges[2 * i]), y + points(top),
                                points(ranges[2 * i + 1] - ranges[2 * i]), points(bottom - top));
            }
            g_free(ranges);
        } while (pango_layout_iter_next_line(lines));
        pango_layout_iter_free(lines);
        cairo_fill(cairo_);
    }
    // The text goes over the selection, while the caret below is painted over the text.
    setSource(cairo_, style.colour);
    cairo_move_to(cairo_, x, y);
    pango_cairo_show_layout(cairo_, pl);
    if (mark && mark->start == mark->end) {
        setSource(cairo_, markColour);
        // Two device pixels but at least one point: 2 points at scale 1, 1 point at scale 2.
        const double width = std::max(1.0, 2 * hairline_);
        cairo_rectangle(cairo_, x + points(caret.x) - width / 2, y + points(caret.y), width, points(caret.height));
        cairo_fill(cairo_);
    }
    cairo_restore(cairo_);
}

void WindowCanvas::picture(const Bitmap& pixels) {
    if (pixels.width < 1 || pixels.height < 1 ||
        pixels.rgba.size() != static_cast<size_t>(pixels.width) * pixels.height * 4) {
        return;
    }
    cairo_surface_t* source = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels.width, pixels.height);
    if (cairo_surface_status(source) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(source);
        return;
    }
    cairo_surface_flush(source);
    unsigned char* data = cairo_image_surface_get_data(source);
    const int stride = cairo_image_surface_get_stride(source);
    const uint8_t* from = pixels.rgba.data();
    for (int y = 0; y < pixels.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < pixels.width; ++x, from += 4) {
            const uint32_t a = from[3];
            auto premultiplied = [a](uint32_t c) { return (c * a + 127) / 255; };
            row[x] = a << 24 | premultiplied(from[0]) << 16 | premultiplied(from[1]) << 8 | premultiplied(from[2]);
        }
    }
    cairo_surface_mark_dirty(source);
    cairo_save(cairo_);
    cairo_identity_matrix(cairo_);
    cairo_scale(cairo_, static_cast<double>(bitmap_.width) / pixels.width,
                static_cast<double>(bitmap_.height) / pixels.height);
    cairo_set_source_surface(cairo_, source, 0, 0);
    cairo_paint(cairo_);
    cairo_restore(cairo_);
    cairo_surface_destroy(source);
}

Bitmap WindowCanvas::take() {
    // Cairo must finish pending drawing before the buffer is read directly.
    cairo_surface_flush(surface_);
    // Cairo's pixels are native-endian 0xAARRGGBB words; everything was drawn over an opaque background, so
    // alpha is 255 and premultiplication changes nothing.
    uint8_t* p = bitmap_.rgba.data();
    const size_t count = bitmap_.rgba.size() / 4;
    for (size_t i = 0; i < count; ++i, p += 4) {
        uint32_t word;
        // The whole pixel is read before its bytes are overwritten in place: 0xFF336699 becomes 33
        // 66 99 FF.
        std::memcpy(&word, p, 4);
        p[0] = static_cast<uint8_t>(word >> 16);
        p[1] = static_cast<uint8_t>(word >> 8);
        p[2] = static_cast<uint8_t>(word);
        p[3] = 255;
    }
    // The surface still points at these pixels after the move, so nothing may be drawn afterwards.
    return std::move(bitmap_);
}

}  // namespace corvane::simulated
