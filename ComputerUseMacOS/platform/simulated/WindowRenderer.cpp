#include "ComputerUseMacOS/platform/simulated/WindowRenderer.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "ComputerUseMacOS/platform/simulated/ElementPainter.hpp"
#include "ComputerUseMacOS/platform/simulated/RecordedWindowImage.hpp"
#include "ComputerUseMacOS/platform/simulated/WindowCanvas.hpp"
#include "ComputerUseMacOS/platform/simulated/WindowFonts.hpp"
#include "ComputerUseMacOS/platform/simulated/WindowList.hpp"

namespace corvane::simulated {
namespace {

constexpr int maxPixelSide = 16384;
// How far beyond the visible area an element's frame is kept when drawn: enough that rounded corners and
// centred text of a partly visible control land where they belong, and small enough that frames of any size
// stay within the drawing library's coordinate range.
constexpr double drawingMargin = 1000;

// Rectangles that do not meet give a zero size, not a negative one: x spans 0 to 10 and 20 to 30
// give x0 = 20, x1 = 10 and width 0.
CGRect intersect(const CGRect& a, const CGRect& b) {
    const double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
    const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    return {{x0, y0}, {std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)}};
}

CGRect expand(const CGRect& r, double by) {
    return {{r.minX() - by, r.minY() - by}, {r.width() + 2 * by, r.height() + 2 * by}};
}

// Written as a negated test so that a NaN side counts as empty too.
bool isEmpty(const CGRect& r) { return !(r.width() > 0 && r.height() > 0); }

// Only a stored true that reads without error hides an element; a missing or failing attribute
// leaves it visible.
bool isHidden(const SimElement& e) {
    const StoredValue* hidden = e.attribute("AXHidden");
    return hidden && hidden->error == AXError::success && hidden->value == AXValue(true);
}

}  // namespace

double WindowRenderer::backingScale(const CGRect& bounds) const {
    for (auto& screen : s_.screens)
        if (screen.frame.intersects(bounds)) return screen.backingScaleFactor;
    if (!s_.screens.empty()) return s_.screens.front().backingScaleFactor;
    return 2.0;
}

// A timed disable outranks AXEnabled: it holds until now_ reaches enabledAt, or without end while
// enabledAt is unset. After that the attribute decides, and a missing or failing one means
// enabled.
bool WindowRenderer::enabled(const SimElement& e) const {
    if (e.disabledFor > 0 && (!e.enabledAt || now_ < *e.enabledAt)) return false;
    const StoredValue* stored = e.attribute("AXEnabled");
    if (!stored || stored->error != AXError::success) return true;
    return !(stored->value == AXValue(false) || stored->value == AXValue(int64_t{0}));
}

std::optional<Bitmap> WindowRenderer::render(uint32_t windowNumber, std::optional<std::pair<int, int>> pixelSize) const {
    const ServerWindow* window = WindowList::find(s_, windowNumber);
    if (!window || !WindowList::isOnScreen(s_, *window)) return std::nullopt;
    if (window->element && !s_.element(window->element)->attached) return std::nullopt;
    const auto bounds = WindowList::bounds(s_, *window);
    if (!bounds || bounds->width() < 1 || bounds->height() < 1) return std::nullopt;
    int width, height;
    if (pixelSize) {
        width = pixelSize->first;
        height = pixelSize->second;
    } else {
        const double scale = backingScale(*bounds);
        const double w = std::ceil(bounds->width() * scale), h = std::ceil(bounds->height() * scale);
        if (!(w >= 1 && h >= 1 && w <= maxPixelSide && h <= maxPixelSide)) return std::nullopt;
        width = static_cast<int>(w);
        height = static_cast<int>(h);
    }
    if (width < 1 || height < 1 || width > maxPixelSide || height > maxPixelSide) return std::nullopt;

    const SimElement* root = s_.element(window->element);
    const SimApplication* app = nullptr;
    for (auto& a : s_.applications)
        if (root && a.pid == root->pid) app = &a;

    // A recorded window shows its recorded pixels, and the desktop draws over them only what changed since (with
    // the element that had the focus then and the one that has it now); a window that changed itself (its title,
    // frame or children) has no recorded picture left to show and is drawn whole.
    const RecordedWindowImage* recorded = nullptr;
    std::unordered_set<uint64_t> changed;
    if (auto it = root ? s_.recordedImages.find(root->id) : s_.recordedImages.end(); it != s_.recordedImages.end()) {
        changed = it->second->changedElements(s_, root->id);
        if (!changed.count(root->id)) recorded = it->second.get();
    }
    const bool focusMoved = recorded && app && app->focusedElement != recorded->recordedFocus();
    if (focusMoved) {
        changed.insert(app->focusedElement);
        changed.insert(recorded->recordedFocus());
    }
    if (recorded && changed.empty() && recorded->pixels().width == width && recorded->pixels().height == height) {
        return recorded->pixels();
    }

    auto fontsInUse = WindowFonts::shared().lock();
    WindowCanvas canvas(width, height, *bounds, {1, 1, 1, 1});
    ElementPainter painter(canvas, s_);
    if (recorded) canvas.picture(recorded->pixels());
    else painter.windowFrame(*bounds, root);
    if (!root) return canvas.take();

    struct Visit {
        uint64_t id;
        CGRect clip;
        ElementContext context;
        bool floating = false;  ///< a menu, drawn once the window's content is
        bool redrawn = false;   ///< inside an element drawn over the recorded pixels
    };
    // Menus are drawn after everything else, since they float above the window's content.
    std::vector<Visit> stack{{root->id, *bounds, {}, false, !recorded}}, menus;
    std::unordered_set<uint64_t> seen;
    std::optional<std::pair<CGRect, CGRect>> focused;
    const SimElement* focusedElement = nullptr;
    while (!stack.empty() || !menus.empty()) {
        if (stack.empty()) {
            stack.swap(menus);
            std::reverse(stack.begin(), stack.end());
        }
        Visit visit = stack.back();
        stack.pop_back();
        const SimElement* e = s_.element(visit.id);
        if (!e || !e->attached || isHidden(*e)) continue;
        if (e->hasRole("AXMenu") && !visit.floating) {
            menus.push_back({visit.id, *bounds, {}, true, visit.redrawn || changed.count(visit.id) > 0});
            continue;
        }
        if (!seen.insert(visit.id).second) continue;
        CGRect clip = visit.clip;
        const bool isEnabled = enabled(*e);
        const bool redrawn = visit.redrawn || changed.count(e->id) > 0;
        if (e->frame && e->id != root->id) {
            const CGRect visible = intersect(*e->frame, clip);
            if (redrawn && !isEmpty(visible) && !isEmpty(*e->frame)) {
                ElementContext own = visit.context;
                own.disabled = own.disabled || !isEnabled;
                const CGRect box = intersect(*e->frame, expand(clip, drawingMargin));
                const bool hasFocus = app && app->focusedElement == e->id;
                canvas.pushClip(clip);
                if (!visit.redrawn) canvas.fillRect(visible, {1, 1, 1, 1});
                painter.paint(*e, box, own, hasFocus);
                canvas.popClip();
                if (hasFocus) {
                    focused = std::make_pair(box, clip);
                    focusedElement = e;
                }
            }
            clip = isEmpty(*e->frame) ? CGRect{} : visible;
        }
        const ElementContext inner = ElementPainter::contextForChildren(*e, visit.context, !isEnabled);
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
            stack.push_back({*it, clip, inner, false, redrawn});
    }
    if (focused && (!recorded || focusMoved)) {
        canvas.pushClip(intersect(expand(focused->second, 6), *bounds));
        painter.focusRing(*focusedElement, focused->first);
        canvas.popClip();
    }
    return canvas.take();
}

}  // namespace corvane::simulated
