#pragma once

#include <cstdint>

#include "ComputerUseMacOS/platform/simulated/DesktopBehaviour.hpp"

namespace corvane::simulated {

/// Lists that take the elements dropped on them: a drag that moved an element and ends over a list marked
/// `acceptsDrops` (or anything inside one) moves the element into that list, at its end, and both lists stack
/// their children again from their top edge, as a file manager's or a to-do application's lists do.
class ListDrops {
public:
    ListDrops(DesktopState& state, DesktopBehaviour& behaviour) : behaviour_(behaviour), s_(state) {}

    /// The drag moved `moved` and was released over `dropped` (0: nothing there); whether a list took it.
    bool drop(uint64_t moved, uint64_t dropped);

private:
    uint64_t acceptingList(uint64_t dropped) const;
    void stack(uint64_t list);

    DesktopBehaviour& behaviour_;
    DesktopState& s_;
};

}  // namespace corvane::simulated
