/*
 * Answers window-list queries from the simulated desktop and reorders its windows. The order of
 * state.windowList is the stacking order, front first, and the two bringToFront functions change
 * it while the others only read. A window's description is built from its element and owning
 * application, then overridden by the values fixed on the window itself.
 */
#include "ComputerUseMacOS/platform/simulated/WindowList.hpp"

#include <algorithm>

namespace corvane::simulated::WindowList {
namespace {

bool windowElementShown(const DesktopState& state, uint64_t id) {
    const SimElement* e = state.element(id);
    if (!e || !e->attached) return false;
    auto* minimized = e->attribute("AXMinimized");
    // A window without an AXMinimized attribute counts as not minimized.
    return !(minimized && minimized->value == AXValue(true));
}

}  // namespace

// The result points into the window list, so reordering or resizing the list makes it stale.
const ServerWindow* find(const DesktopState& state, uint32_t number) {
    for (auto& window : state.windowList)
        if (window.number == number) return &window;
    return nullptr;
}

int64_t layer(const ServerWindow& window) {
    auto it = window.fixed.find("kCGWindowLayer");
    // A missing or non-integer layer counts as 0.
    return it != window.fixed.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

std::optional<CGRect> bounds(const DesktopState& state, const ServerWindow& window) {
    auto it = window.fixed.find("kCGWindowBounds");
    // Fixed bounds win over the element's frame, and a missing or non-numeric part of them reads
    // as 0.
    if (it != window.fixed.end() && it->is_object()) {
        auto number = [&](const char* key) {
            auto v = it->find(key);
            return v != it->end() && v->is_number() ? v->get<double>() : 0.0;
        };
        return CGRect{{number("X"), number("Y")}, {number("Width"), number("Height")}};
    }
    if (const SimElement* e = state.element(window.element)) return e->frame;
    return std::nullopt;
}

bool isOnScreen(const DesktopState& state, const ServerWindow& window) {
    if (window.element && !windowElementShown(state, window.element)) return false;
    for (auto& app : state.applications)
        if (app.pid == window.ownerPid) return !app.hidden && !app.terminated;
    // A window whose owner is not among the applications counts as on screen.
    return true;
}

std::vector<WindowInfo> copyWindowInfo(const DesktopState& state, uint32_t option) {
    std::vector<WindowInfo> list;
    for (auto& window : state.windowList) {
        const bool shown = isOnScreen(state, window);
        if ((option & kCGWindowListOptionOnScreenOnly) && !shown) continue;
        if (window.element && !state.element(window.element)->attached) continue;
        WindowInfo info = WindowInfo::object();
        info["kCGWindowNumber"] = window.number;
        info["kCGWindowOwnerPID"] = window.ownerPid;
        for (auto& app : state.applications)
            if (app.pid == window.ownerPid && app.name) info["kCGWindowOwnerName"] = *app.name;
        info["kCGWindowLayer"] = 0;
        if (auto rect = bounds(state, window))
            info["kCGWindowBounds"] = {{"X", rect->minX()}, {"Y", rect->minY()}, {"Width", rect->width()}, {"Height", rect->height()}};
        info["kCGWindowAlpha"] = 1.0;
        info["kCGWindowSharingState"] = 1;
        info["kCGWindowIsOnscreen"] = shown;
        if (const SimElement* e = state.element(window.element)) {
            if (auto* title = e->attribute("AXTitle"); title && title->value.is<std::string>())
                info["kCGWindowName"] = *title->value.get<std::string>();
        }
        // Order matters: fixed values replace the defaults and derived values above, and omitted
        // keys go last so that they are absent even when fixed.
        for (auto it = window.fixed.begin(); it != window.fixed.end(); ++it) info[it.key()] = it.value();
        for (auto& key : window.omitted) info.erase(key);
        list.push_back(std::move(info));
    }
    return list;
}

void bringToFront(DesktopState& state, uint64_t windowElement) {
    auto& list = state.windowList;
    auto it = std::find_if(list.begin(), list.end(), [&](const ServerWindow& w) { return w.element == windowElement; });
    if (it == list.end()) return;
    const int64_t ownLayer = layer(*it);
    ServerWindow moved = std::move(*it);
    list.erase(it);
    // Goes in before the first window on the same or a lower layer, so higher layers stay in
    // front: with layers 25, 0, 0, moving the last puts it second. The search is repeated because
    // erasing invalidated the iterator.
    auto position = std::find_if(list.begin(), list.end(), [&](const ServerWindow& w) { return layer(w) <= ownLayer; });
    list.insert(position, std::move(moved));
}

void bringApplicationToFront(DesktopState& state, int32_t pid) {
    // The elements are collected first because each move reorders the list being read.
    std::vector<uint64_t> own;
    for (auto& window : state.windowList)
        if (window.ownerPid == pid && window.element) own.push_back(window.element);
    // Back to front, so the application's windows keep their relative order: from X, A, B, moving
    // B and then A gives A, B, X.
    for (auto it = own.rbegin(); it != own.rend(); ++it) bringToFront(state, *it);
}

}  // namespace corvane::simulated::WindowList
