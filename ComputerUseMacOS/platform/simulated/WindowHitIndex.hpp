#pragma once

#include <cstdint>
#include <vector>

#include "ComputerUseMacOSVocabulary/Geometry.hpp"

namespace corvane::simulated {

/// The elements of one window that a point can hit, in paint order, each with the clip of its framed
/// ancestors: a hit test then scans rectangles instead of walking the tree, which matters for a drag's dozen
/// events. Built for a structure and geometry version of the desktop, and answers only while both hold.
struct WindowHitIndex {
    struct Entry {
        uint64_t id;
        CGRect frame;
        CGRect clip;
    };
    uint64_t structureVersion = 0;
    uint64_t geometryVersion = 0;
    std::vector<Entry> entries;

    /// The last element in paint order whose frame and clip hold the point (the deepest and topmost), else 0.
    uint64_t hit(CGPoint point) const {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->frame.contains(point) && it->clip.contains(point)) return it->id;
        return 0;
    }
};

}  // namespace corvane::simulated
