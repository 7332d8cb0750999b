#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ComputerUseMacOS/platform/Capture.hpp"
#include "ComputerUseMacOSVocabulary/Geometry.hpp"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoContext PangoContext;

namespace corvane::simulated {

struct Colour {
    double r = 0, g = 0, b = 0, a = 1;
};

/// How a piece of text is set in its box.
struct TextStyle {
    enum class Align { start, centre, end };
    enum class Flow {
        line,       ///< one line, clipped; horizontally scrolled so that the caret stays visible
        label,      ///< one line shrunk a little to fit, then ended with an ellipsis
        paragraph,  ///< wrapped at the box width; the last line that fits ends with an ellipsis
        document,   ///< wrapped at the box width, from the top, clipped (a text area)
    };
    double size = 13;
    bool bold = false;
    bool underline = false;
    Colour colour;
    Align align = Align::start;
    Flow flow = Flow::label;
};

/// A caret (start == end) or a selection, in bytes of the drawn text.
struct TextMark {
    size_t start = 0;
    size_t end = 0;
};

/// A window image being drawn: a Cairo surface over the bitmap's own pixels, with user space in screen points
/// (the backing scale applied once), and Pango text in the private window fonts.
class WindowCanvas {
public:
    /// Draws `bounds` (screen points) into `width` × `height` pixels, starting from an opaque background.
    WindowCanvas(int width, int height, const CGRect& bounds, Colour background);
    ~WindowCanvas();
    WindowCanvas(const WindowCanvas&) = delete;
    WindowCanvas& operator=(const WindowCanvas&) = delete;

    cairo_t* cairo() { return cairo_; }
    /// One device pixel, in points: the width of a hairline.
    double hairline() const { return hairline_; }

    /// Limits drawing to a rectangle until the matching restore.
    void pushClip(const CGRect& clip);
    void popClip();

    void fillRect(const CGRect& r, Colour c);
    /// A rounded rectangle, filled and then stroked along the inside of its edge; either may be transparent.
    void roundedRect(const CGRect& r, double radius, Colour fill, Colour stroke, double strokeWidth);
    void line(CGPoint from, CGPoint to, Colour c, double width);
    void circle(CGPoint centre, double radius, Colour fill, Colour stroke, double strokeWidth);
    /// An open polyline (check marks, chevrons), round-capped.
    void polyline(std::initializer_list<CGPoint> points, Colour c, double width);

    /// Sets text in a box, clipped to it. `mark` draws a caret or a selection behind the text.
    void text(const CGRect& box, std::string_view text, const TextStyle& style,
              std::optional<TextMark> mark = std::nullopt, Colour markColour = {});
    /// Paints a picture over the whole canvas, scaled to its pixel size (a window's recorded pixels).
    void picture(const Bitmap& pixels);

    /// The width the text takes on one line.
    double textWidth(std::string_view text, const TextStyle& style);

    /// The finished image, non-premultiplied RGBA.
    Bitmap take();

private:
    Bitmap bitmap_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cairo_ = nullptr;
    PangoContext* pango_ = nullptr;
    double hairline_ = 1;
};

}  // namespace corvane::simulated
