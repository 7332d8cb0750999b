/*
 * Plain value types for positions, sizes and rectangles in double coordinates. A rectangle stores
 * just its origin and size and works out its far edges on request, so they stay right after either
 * is changed.
 */
#pragma once

namespace corvane {

/// A point in global screen coordinates (top-left origin) or window-local coordinates, by context.
struct CGPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const CGPoint&, const CGPoint&) = default;
};

struct CGSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const CGSize&, const CGSize&) = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
    friend bool operator==(const CGRect&, const CGRect&) = default;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    // Half-open: with x from 0 to 10, 0 is inside and 10 is not, so adjoining rectangles never
    // share a point.
    bool contains(CGPoint p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    // Sharing an edge is not enough. The size tests reject an empty rectangle lying inside
    // another, which the edge comparisons alone would accept.
    bool intersects(const CGRect& o) const {
        return minX() < o.maxX() && o.minX() < maxX() && minY() < o.maxY() && o.minY() < maxY() && size.width > 0 &&
               size.height > 0 && o.size.width > 0 && o.size.height > 0;
    }
};

}  // namespace corvane
