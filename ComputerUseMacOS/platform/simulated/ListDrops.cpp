/*
 * Moves a dropped element to the end of the innermost accepting list around the drop point, then
 * lays out the lists concerned from their top edges. The tree changes through effects, while the
 * separate row lists are updated by hand, so both must be kept in step.
 */
#include "ComputerUseMacOS/platform/simulated/ListDrops.hpp"

#include <algorithm>

namespace corvane::simulated {

bool ListDrops::drop(uint64_t moved, uint64_t dropped) {
    SimElement* element = s_.element(moved);
    const uint64_t list = acceptingList(dropped);
    // An element cannot be dropped into itself, and windows are not taken.
    if (!element || !list || list == moved || element->isWindow) return false;
    const uint64_t from = element->parent;
    if (from != list) {
        // The lists keep their own row lists, which the tree's attach and detach leave alone.
        if (SimElement* old = s_.element(from); old && old->rows) std::erase(*old->rows, moved);
        Effect remove;
        remove.kind = Effect::Kind::remove;
        remove.element = element->sceneId;
        Effect add;
        add.kind = Effect::Kind::add;
        add.added = moved;
        add.parent = s_.element(list)->sceneId;
        // Removal comes first, so the element leaves its old parent before it joins the new one.
        behaviour_.runEffects({remove, add}, moved);
        if (SimElement* taker = s_.element(list); taker->rows) taker->rows->push_back(moved);
        stack(from);
    }
    // A drop within the same list just snaps the element back into line, and still counts as
    // taken.
    stack(list);
    return true;
}

uint64_t ListDrops::acceptingList(uint64_t dropped) const {
    for (const SimElement* e = s_.element(dropped); e && !e->isWindow; e = s_.element(e->parent)) {
        if (e->acceptsDrops && !e->sceneId.empty()) return e->id;
    }
    return 0;
}

void ListDrops::stack(uint64_t list) {
    const SimElement* owner = s_.element(list);
    if (!owner || !owner->frame) return;
    double top = owner->frame->minY();
    const double left = owner->frame->minX();
    for (uint64_t child : std::vector<uint64_t>(owner->children)) {
        const SimElement* c = s_.element(child);
        if (!c || !c->attached || !c->frame) continue;
        behaviour_.tree().moveBy(child, left - c->frame->minX(), top - c->frame->minY());
        // Children of heights 20 and 30 in a list starting at 100 are placed at 100 and 120.
        top += s_.element(child)->frame->height();
    }
}

}  // namespace corvane::simulated
