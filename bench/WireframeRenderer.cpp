/*
 * Draws a simulated window into an RGBA bitmap by walking its element tree and painting flat
 * rectangles, parents before children. The render method first settles the window's bounds and the
 * pixel size, then hands both to a canvas that turns screen points into pixels and clips each
 * fill. The walk carries a clip rectangle down the tree, so an element shows just where its framed
 * ancestors leave room for it. The focus outline is held back until the walk is over. The desktop
 * state is read throughout and never changed.
 */
#include "WireframeRenderer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "ComputerUseMacOS/platform/simulated/WindowList.hpp"

namespace corvane::simulated {
namespace {

using Colour = std::array<uint8_t, 3>;

// Limit for each side of the image; at four bytes a pixel, a square of this size already takes 1
// GiB.
constexpr int maxPixelSide = 16384;

struct RoleColour {
    std::string_view role;
    Colour fill;
};
// Searched from start to end for each framed element below the root; a role without an entry keeps
// defaultFill.
constexpr RoleColour roleColours[] = {
    {"AXButton", {208, 210, 216}},     {"AXTextField", {255, 255, 255}},  {"AXTextArea", {255, 255, 255}},
    {"AXSearchField", {255, 255, 255}}, {"AXComboBox", {255, 255, 255}},  {"AXCheckBox", {214, 226, 250}},
    {"AXRadioButton", {214, 226, 250}}, {"AXPopUpButton", {218, 218, 232}}, {"AXMenuButton", {218, 218, 232}},
    {"AXSlider", {186, 204, 232}},     {"AXStaticText", {246, 246, 246}}, {"AXLink", {222, 232, 255}},
    {"AXRow", {250, 250, 250}},        {"AXOutlineRow", {250, 250, 250}}, {"AXCell", {250, 250, 250}},
    {"AXScrollArea", {247, 247, 247}}, {"AXScrollBar", {226, 226, 226}},  {"AXToolbar", {228, 228, 230}},
    {"AXGroup", {241, 241, 243}},      {"AXTabGroup", {236, 236, 240}},   {"AXMenu", {255, 255, 255}},
    {"AXMenuItem", {252, 252, 252}},   {"AXImage", {190, 196, 204}},      {"AXWebArea", {255, 255, 255}},
    {"AXOutline", {252, 252, 252}},    {"AXTable", {252, 252, 252}},      {"AXList", {252, 252, 252}},
    {"AXSheet", {232, 232, 236}},      {"AXSplitGroup", {238, 238, 238}},
};
constexpr Colour defaultFill{235, 235, 235};
constexpr Colour windowFill{236, 236, 236};
constexpr Colour titleBar{214, 214, 218};
constexpr Colour selectedFill{178, 208, 255};
constexpr Colour checkedMark{40, 110, 230};
constexpr Colour focusRing{0, 122, 255};

// Owns the bitmap while it is painted. Callers work in screen points; the window's bounds and a
// scale for each axis give the pixels.
class Canvas {
public:
    // The buffer starts as opaque white. The cast comes first so that the whole product is
    // computed in size_t and not in int.
    Canvas(int width, int height, CGRect bounds, double sx, double sy)
        : bitmap_{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, 255)},
          bounds_(bounds), sx_(sx), sy_(sy) {}

    /// A rectangle in screen points, clipped to a rectangle in screen points.
    void fill(const CGRect& r, const CGRect& clip, Colour c) {
        int x0, y0, x1, y1;
        if (!pixels(r, clip, x0, y0, x1, y1)) return;
        for (int y = y0; y < y1; ++y) {
            uint8_t* row = bitmap_.rgba.data() + (static_cast<size_t>(y) * bitmap_.width + x0) * 4;
            for (int x = x0; x < x1; ++x, row += 4) {
                row[0] = c[0];
                row[1] = c[1];
                row[2] = c[2];
                row[3] = 255;
            }
        }
    }

    // Four strips that lie inside the rectangle, so a border never spills onto a neighbour. The
    // corners are painted twice, which does not show because the colours are opaque.
    void outline(const CGRect& r, const CGRect& clip, Colour c, double thicknessPoints) {
        const double tx = thicknessPoints, ty = thicknessPoints;
        fill({{r.minX(), r.minY()}, {r.width(), ty}}, clip, c);
        fill({{r.minX(), r.maxY() - ty}, {r.width(), ty}}, clip, c);
        fill({{r.minX(), r.minY()}, {tx, r.height()}}, clip, c);
        fill({{r.maxX() - tx, r.minY()}, {tx, r.height()}}, clip, c);
    }

    // The larger scale gives the thinner line. On the other axis a strip may then be under one
    // pixel thick, but the outward rounding in pixels() still gives it a whole one.
    double pointsPerPixel() const { return 1.0 / std::max(sx_, sy_); }
    // Moves the pixels out, so this must be the last call on the canvas.
    Bitmap take() { return std::move(bitmap_); }

private:
    // Clips in points, then rounds outwards to whole pixels, so that a thin rectangle does not
    // vanish. With bounds starting at 100 and a scale of 2, the span 110.25 to 110.5 becomes 20.5
    // to 21 and covers pixel 20. Returns false when nothing is left to paint; the outputs are then
    // not to be used.
    bool pixels(const CGRect& r, const CGRect& clip, int& x0, int& y0, int& x1, int& y1) const {
        const double left = std::max(r.minX(), clip.minX()), top = std::max(r.minY(), clip.minY());
        const double right = std::min(r.maxX(), clip.maxX()), bottom = std::min(r.maxY(), clip.maxY());
        if (right <= left || bottom <= top) return false;
        x0 = std::clamp(static_cast<int>(std::floor((left - bounds_.minX()) * sx_)), 0, bitmap_.width);
        y0 = std::clamp(static_cast<int>(std::floor((top - bounds_.minY()) * sy_)), 0, bitmap_.height);
        x1 = std::clamp(static_cast<int>(std::ceil((right - bounds_.minX()) * sx_)), 0, bitmap_.width);
        y1 = std::clamp(static_cast<int>(std::ceil((bottom - bounds_.minY()) * sy_)), 0, bitmap_.height);
        return x1 > x0 && y1 > y0;
    }

    Bitmap bitmap_;
    CGRect bounds_;
    double sx_, sy_;
};

// The products are cut to whole numbers: 208 becomes 128.96 and is stored as 128.
Colour darker(Colour c) { return {static_cast<uint8_t>(c[0] * 0.62), static_cast<uint8_t>(c[1] * 0.62), static_cast<uint8_t>(c[2] * 0.62)}; }

// Rectangles that do not meet give a size of zero, not a negative one; as a clip, that hides
// everything painted through it.
CGRect intersect(const CGRect& a, const CGRect& b) {
    const double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
    const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    return {{x0, y0}, {std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)}};
}

// Accepts a boolean or an integer other than 0. A missing attribute or a value of another type
// counts as false.
bool isTrue(const SimElement& e, const char* attribute) {
    auto* v = e.attribute(attribute);
    if (!v) return false;
    if (auto* b = v->value.get<bool>()) return *b;
    if (auto* i = v->value.get<int64_t>()) return *i != 0;
    return false;
}

}  // namespace

double WireframeRenderer::backingScale(const CGRect& bounds) const {
    // The list order decides for a window that spans two screens, however little of it lies on the
    // first.
    for (auto& screen : s_.screens)
        if (screen.frame.intersects(bounds)) return screen.backingScaleFactor;
    if (!s_.screens.empty()) return s_.screens.front().backingScaleFactor;
    return 2.0;
}

std::optional<Bitmap> WireframeRenderer::render(uint32_t windowNumber, std::optional<std::pair<int, int>> pixelSize) const {
    const ServerWindow* window = WindowList::find(s_, windowNumber);
    if (!window || !WindowList::isOnScreen(s_, *window)) return std::nullopt;
    if (window->element && !s_.element(window->element)->attached) return std::nullopt;
    const auto bounds = WindowList::bounds(s_, *window);
    // Bounds under one point are refused here, which also keeps the scale divisions below away
    // from zero.
    if (!bounds || bounds->width() < 1 || bounds->height() < 1) return std::nullopt;
    int width, height;
    if (pixelSize) {
        width = pixelSize->first;
        height = pixelSize->second;
    } else {
        const double scale = backingScale(*bounds);
        // Rounded up so that a fraction of a pixel is kept: 100.25 points at scale 2 give 200.5,
        // hence 201 pixels.
        width = static_cast<int>(std::ceil(bounds->width() * scale));
        height = static_cast<int>(std::ceil(bounds->height() * scale));
    }
    if (width < 1 || height < 1 || width > maxPixelSide || height > maxPixelSide) return std::nullopt;
    // The scales come from the final pixel size, not from the backing scale, so the bounds fill
    // the bitmap exactly. A requested size with other proportions stretches the drawing.
    Canvas canvas(width, height, *bounds, width / bounds->width(), height / bounds->height());
    canvas.fill(*bounds, *bounds, windowFill);
    const SimElement* root = s_.element(window->element);
    // Without a root element the image is the plain window fill, with no title bar.
    if (!root) return canvas.take();
    canvas.fill({bounds->origin, {bounds->width(), std::min(28.0, bounds->height())}}, *bounds, titleBar);

    const SimApplication* app = nullptr;
    for (auto& a : s_.applications)
        if (a.pid == root->pid) app = &a;
    const double hairline = canvas.pointsPerPixel();
    struct Visit {
        uint64_t id;
        CGRect clip;
    };
    // An explicit stack in place of recursion, so a deep tree does not use up the call stack.
    std::vector<Visit> stack{{root->id, *bounds}};
    std::unordered_set<uint64_t> seen;
    std::optional<std::pair<CGRect, CGRect>> focused;
    while (!stack.empty()) {
        Visit visit = stack.back();
        stack.pop_back();
        const SimElement* e = s_.element(visit.id);
        // Detached elements are skipped with their whole subtree. The seen set makes an element
        // reached twice be drawn once, and ends the walk if children form a cycle.
        if (!e || !e->attached || !seen.insert(visit.id).second) continue;
        // A menu may extend beyond the element that opened it, so it is clipped to the window and
        // not to its ancestors.
        CGRect clip = e->hasRole("AXMenu") ? *bounds : visit.clip;
        // The root's own frame is left out, as it would cover the title bar painted above; its
        // children are still visited.
        if (e->frame && e->id != root->id) {
            Colour fill = defaultFill;
            for (auto& rc : roleColours)
                if (e->role() && *e->role() == rc.role) fill = rc.fill;
            if (isTrue(*e, "AXSelected")) fill = selectedFill;
            canvas.fill(*e->frame, clip, fill);
            canvas.outline(*e->frame, clip, darker(fill), hairline);
            if ((e->hasRole("AXCheckBox") || e->hasRole("AXRadioButton")) && isTrue(*e, "AXValue")) {
                const CGRect& f = *e->frame;
                // The mark is half the shorter side: a 16 by 16 box gets an 8 by 8 mark, 4 points
                // in from the left and top. In a wider frame it stays at the left.
                const double side = std::min(f.width(), f.height()) * 0.5;
                canvas.fill({{f.minX() + side * 0.5, f.minY() + side * 0.5}, {side, side}}, clip, checkedMark);
            }
            if (app && app->focusedElement == e->id) focused = std::make_pair(*e->frame, clip);
        }
        // Children are limited to this frame as well; an element without a frame passes its clip
        // on unchanged.
        if (e->frame) clip = intersect(clip, *e->frame);
        // Pushed in reverse so that the first child is popped first and later siblings paint over
        // earlier ones.
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) stack.push_back({*it, clip});
    }
    // Drawn last so that no element covers it, but with the clip saved during the walk. At 2
    // pixels a point it is 2 points thick; at half a pixel a point it is 4, which is still two
    // pixels.
    if (focused) canvas.outline(focused->first, focused->second, focusRing, std::max(2.0, 2 * hairline));
    return canvas.take();
}

}  // namespace corvane::simulated
