/*
 * Rectangle arithmetic behind the click search: intersection cuts an element down to its visible
 * part, isEmpty tells whether anything is left, and candidatePoints orders the spots hitTarget
 * probes.
 */
#include "ComputerUseMacOSCore/actions/ElementActionability.hpp"

#include <algorithm>

namespace corvane::ElementActionability {

std::array<CGPoint, 5> candidatePoints(const CGRect& rect) {
    const double x = rect.minX(), y = rect.minY(), w = rect.width(), h = rect.height();
    return {{{x + w / 2, y + h / 2},
             {x + 0.25 * w, y + 0.25 * h},
             {x + 0.75 * w, y + 0.25 * h},
             {x + 0.25 * w, y + 0.75 * h},
             {x + 0.75 * w, y + 0.75 * h}}};
}

CGRect intersection(const CGRect& a, const CGRect& b) {
    const double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
    const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    // Rectangles that only touch count as apart: spans 0..10 and 10..20 give x0 = x1 = 10, so size
    // zero.
    if (!(x1 > x0 && y1 > y0)) return CGRect{{x0, y0}, {0, 0}};
    return CGRect{{x0, y0}, {x1 - x0, y1 - y0}};
}

bool isEmpty(const CGRect& rect) { return !(rect.width() > 0 && rect.height() > 0); }

}  // namespace corvane::ElementActionability
