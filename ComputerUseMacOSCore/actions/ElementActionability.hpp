#pragma once

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ComputerUseMacOSCore/actions/ElementActionabilityAccessibility.hpp"
#include "ComputerUseMacOSVocabulary/Geometry.hpp"

namespace corvane {

/// Whether an element can take input now, and where a pointer can reach it: the decisions an element action
/// makes before it acts, over any accessibility view (ElementActionabilityAccessibility).
namespace ElementActionability {

/// How far up the tree the clip and owner walks go.
inline constexpr int maxAncestors = 64;

/// Where a pointer can click an element, or why it cannot.
template <typename Element>
struct PointerTarget {
    enum class Kind { ready, outOfView, covered, notEnabled, noFrame };
    Kind kind = Kind::noFrame;
    CGPoint point;                 ///< ready: click here
    bool scrolled = false;         ///< outOfView: a scroll into view was performed on the way
    std::optional<Element> by;     ///< covered: the first element hit instead

    static PointerTarget ready(CGPoint p) { return {Kind::ready, p, false, std::nullopt}; }
    static PointerTarget outOfView(bool didScroll) { return {Kind::outOfView, {}, didScroll, std::nullopt}; }
    static PointerTarget covered(Element cover) { return {Kind::covered, {}, false, std::move(cover)}; }
    static PointerTarget notEnabled() { return {Kind::notEnabled, {}, false, std::nullopt}; }
    static PointerTarget noFrame() { return {Kind::noFrame, {}, false, std::nullopt}; }
};

/// The outcome of hit-testing the candidate points of a visible rectangle.
template <typename Element>
struct Hit {
    enum class Kind { direct, ancestorOnly, covered };
    Kind kind = Kind::covered;
    CGPoint point;              ///< direct, ancestorOnly
    std::optional<Element> by;  ///< covered
};

/// What a hit element is to the target.
enum class HitOwner { target, ancestor, other };

/// The centre, then the four quarter points (top-left, top-right, bottom-left, bottom-right).
std::array<CGPoint, 5> candidatePoints(const CGRect& rect);

/// The overlap of two rectangles; a rectangle without area when they do not overlap.
CGRect intersection(const CGRect& a, const CGRect& b);
/// Whether a rectangle has no area (or is not a number).
bool isEmpty(const CGRect& rect);

/// The window frame narrowed by every scroll area above the element, and the element's ancestors from the
/// nearest up to (and with) its window, at most 64.
template <ElementActionabilityAccessibility Ax>
std::pair<CGRect, std::vector<typename Ax::Element>> clipRect(const typename Ax::Element& element,
                                                              const CGRect& windowFrame, Ax& ax) {
    CGRect clip = windowFrame;
    std::vector<typename Ax::Element> ancestors;
    typename Ax::Element current = element;
    for (int step = 0; step < maxAncestors; ++step) {
        std::optional<typename Ax::Element> parent = ax.parent(current);
        if (!parent) break;
        ancestors.push_back(*parent);
        const std::optional<std::string> role = ax.role(*parent);
        if (role == "AXScrollArea") {
            if (const std::optional<CGRect> frame = ax.frame(*parent)) clip = intersection(clip, *frame);
        }
        if (role == "AXWindow") break;
        current = std::move(*parent);
    }
    return {clip, std::move(ancestors)};
}

/// Whether the hit element is the target (or inside it, or in a non-modal window in front of it), one of its
/// ancestors, or something else.
template <ElementActionabilityAccessibility Ax>
HitOwner owner(const typename Ax::Element& hit, const typename Ax::Element& target,
               const std::vector<typename Ax::Element>& ancestors, Ax& ax) {
    auto isAncestor = [&](const typename Ax::Element& element) {
        for (const auto& ancestor : ancestors) {
            if (ax.isSame(ancestor, element)) return true;
        }
        return false;
    };
    if (isAncestor(hit)) return HitOwner::ancestor;
    typename Ax::Element current = hit;
    for (int step = 0; step < maxAncestors; ++step) {
        if (ax.isSame(current, target)) return HitOwner::target;
        if (isAncestor(current)) return HitOwner::other;  // a sibling branch
        const std::optional<std::string> role = ax.role(current);
        // Another window of the application: only a modal one keeps the click from the target.
        if (role == "AXWindow") return ax.isModal(current) ? HitOwner::other : HitOwner::target;
        if (role == "AXApplication") return HitOwner::target;
        std::optional<typename Ax::Element> parent = ax.parent(current);
        if (!parent) return HitOwner::other;
        current = std::move(*parent);
    }
    return HitOwner::other;
}

/// Hit-tests the candidate points of the visible rectangle: the first point that reaches the target (or
/// where nothing answers), else the first point that reaches an ancestor, else the first thing in the way.
template <ElementActionabilityAccessibility Ax>
Hit<typename Ax::Element> hitTarget(const typename Ax::Element& element, const CGRect& visible,
                                    const std::vector<typename Ax::Element>& ancestors, Ax& ax) {
    using H = Hit<typename Ax::Element>;
    std::optional<CGPoint> ancestorPoint;
    std::optional<typename Ax::Element> cover;
    for (const CGPoint& point : candidatePoints(visible)) {
        const std::optional<typename Ax::Element> hit = ax.element(point);
        if (!hit) return H{H::Kind::direct, point, std::nullopt};
        switch (owner(*hit, element, ancestors, ax)) {
            case HitOwner::target:
                return H{H::Kind::direct, point, std::nullopt};
            case HitOwner::ancestor:
                if (!ancestorPoint) ancestorPoint = point;
                break;
            case HitOwner::other:
                if (!cover) cover = *hit;
                break;
        }
    }
    if (ancestorPoint) return H{H::Kind::ancestorOnly, *ancestorPoint, std::nullopt};
    return H{H::Kind::covered, {}, std::move(cover)};
}

/// Reads the enabled state until it is not false or the view gives up waiting; an absent state is enabled.
template <ElementActionabilityAccessibility Ax>
bool waitUntilEnabled(const typename Ax::Element& element, Ax& ax) {
    std::optional<bool> enabled = ax.isEnabled(element);
    while (enabled == false && ax.waitBeforeRetry()) enabled = ax.isEnabled(element);
    return enabled.value_or(true);
}

/// A point at which a pointer reaches the element. Asks scroll containers at most once each to bring the
/// element into view (for visibility, for a hit on an ancestor only, for a cover), waits for the frame to
/// settle after a scroll, and retries while the view allows. Rethrows what `scrollToVisible` throws.
template <ElementActionabilityAccessibility Ax>
PointerTarget<typename Ax::Element> pointerTarget(const typename Ax::Element& element, const CGRect& windowFrame,
                                                  Ax& ax) {
    using Target = PointerTarget<typename Ax::Element>;
    Target result = Target::noFrame();
    bool settling = false;
    std::optional<CGRect> recorded;
    bool scrollTried = false, didScroll = false, ancestorScrollTried = false, coverScrollTried = false;
    auto scrolledIntoView = [&] {
        result = Target::outOfView(true);
        didScroll = ancestorScrollTried = coverScrollTried = scrollTried = settling = true;
    };

    // One attempt: a target to return at once, or none when the attempt ended with `result` updated.
    auto attempt = [&]() -> std::optional<Target> {
        if (ax.isEnabled(element) == false) {
            result = Target::notEnabled();
            return std::nullopt;
        }
        const std::optional<CGRect> frame = ax.frame(element);
        if (!frame || !(frame->width() > 0) || !(frame->height() > 0)) return Target::noFrame();
        if (settling) {
            const bool moved = !recorded || std::abs(frame->minX() - recorded->minX()) >= 0.5 ||
                               std::abs(frame->minY() - recorded->minY()) >= 0.5 ||
                               std::abs(frame->width() - recorded->width()) >= 0.5 ||
                               std::abs(frame->height() - recorded->height()) >= 0.5;
            if (moved) {
                recorded = frame;
                result = Target::outOfView(true);
                return std::nullopt;
            }
        }
        const auto [clip, ancestors] = clipRect(element, windowFrame, ax);
        const CGRect visible = intersection(*frame, clip);
        const bool roomy = clip.width() >= frame->width() && clip.height() >= frame->height();
        const CGPoint centre{frame->minX() + frame->width() / 2, frame->minY() + frame->height() / 2};
        if ((isEmpty(visible) || (roomy && !visible.contains(centre))) && !scrollTried) {
            if (ax.scrollToVisible(element)) {
                scrolledIntoView();
                return std::nullopt;
            }
            didScroll = settling = false;
            ancestorScrollTried = coverScrollTried = scrollTried = true;
        }
        if (isEmpty(visible)) {
            result = Target::outOfView(didScroll);
            if (!didScroll) return result;
            settling = true;
            return std::nullopt;
        }
        using HitKind = typename Hit<typename Ax::Element>::Kind;
        const Hit<typename Ax::Element> hit = hitTarget(element, visible, ancestors, ax);
        if (hit.kind == HitKind::direct) return Target::ready(hit.point);
        if (hit.kind == HitKind::ancestorOnly) {
            if (ancestorScrollTried || !ax.scrollToVisible(element)) return Target::ready(hit.point);
            scrolledIntoView();
            return std::nullopt;
        }
        result = Target::covered(*hit.by);
        if (!coverScrollTried) {
            const bool scrolled = ax.scrollToVisible(element);
            ancestorScrollTried = true;
            didScroll = settling = scrolled;
        }
        coverScrollTried = scrollTried = true;
        return std::nullopt;
    };

    while (true) {
        if (std::optional<Target> done = attempt()) return *done;
        if (!ax.waitBeforeRetry()) return result;
    }
}

}  // namespace ElementActionability

}  // namespace corvane
