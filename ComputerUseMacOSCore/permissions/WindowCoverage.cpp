/*
 * Decides whether a rectangle is hidden by subtracting the occluders, one after another, from the
 * pieces of it that are still uncovered. A piece that meets an occluder is replaced by up to four
 * strips around the overlap, and the rectangle is covered as soon as no piece is left.
 */
#include "ComputerUseMacOSCore/permissions/WindowCoverage.hpp"

#include <algorithm>
#include <optional>

namespace corvane {
namespace {

std::optional<CGRect> intersection(const CGRect& a, const CGRect& b) {
    const double x = std::max(a.minX(), b.minX());
    const double y = std::max(a.minY(), b.minY());
    const double width = std::min(a.maxX(), b.maxX()) - x;
    const double height = std::min(a.maxY(), b.maxY()) - y;
    // Rectangles that only touch give a width or height of 0 and count as not overlapping, so the
    // piece is kept whole.
    if (!(width > 0) || !(height > 0)) return std::nullopt;
    return CGRect{{x, y}, {width, height}};
}

void addIfNotEmpty(std::vector<CGRect>& pieces, CGRect piece) {
    if (piece.width() > 0 && piece.height() > 0) pieces.push_back(piece);
}

}  // namespace

bool isWindowFullyCovered(const CGRect& rect, const std::vector<CGRect>& occluders) {
    std::vector<CGRect> remaining{rect};
    for (const CGRect& occluder : occluders) {
        std::vector<CGRect> next;
        // Example: a 100 × 100 piece at the origin and an occluder from (25, 25) to (75, 75) leave
        // two 100 × 25 strips at y 0 and y 75, and two 25 × 50 strips at x 0 and x 75.
        for (const CGRect& p : remaining) {
            const auto i = intersection(p, occluder);
            if (!i) {
                next.push_back(p);
                continue;
            }
            // Above and below the overlap across the piece's full width, then left and right of it beside it.
            if (p.minY() < i->minY()) addIfNotEmpty(next, {{p.minX(), p.minY()}, {p.width(), i->minY() - p.minY()}});
            if (p.maxY() > i->maxY()) addIfNotEmpty(next, {{p.minX(), i->maxY()}, {p.width(), p.maxY() - i->maxY()}});
            if (p.minX() < i->minX()) addIfNotEmpty(next, {{p.minX(), i->minY()}, {i->minX() - p.minX(), i->height()}});
            if (p.maxX() > i->maxX()) addIfNotEmpty(next, {{i->maxX(), i->minY()}, {p.maxX() - i->maxX(), i->height()}});
        }
        remaining = std::move(next);
        if (remaining.empty()) return true;
    }
    return false;
}

}  // namespace corvane
