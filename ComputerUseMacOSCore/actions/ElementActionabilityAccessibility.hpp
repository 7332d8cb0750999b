#pragma once

#include <concepts>
#include <optional>
#include <string>

#include "ComputerUseMacOSVocabulary/Geometry.hpp"

namespace corvane {

/// The accessibility view through which the core library probes one element before acting on it: its
/// enabled state, frame and ancestry, hit testing, scrolling it into view and the pause between attempts.
/// `Element` is the view's handle type. Every read answers "none" when it fails; only `scrollToVisible` may
/// throw (an application that left the request unanswered).
template <typename A>
concept ElementActionabilityAccessibility =
    requires(A& ax, const typename A::Element& element, CGPoint point) {
        typename A::Element;
        /// The element's enabled state; none when it reports none.
        { ax.isEnabled(element) } -> std::same_as<std::optional<bool>>;
        /// The element's frame in screen points, top-left origin.
        { ax.frame(element) } -> std::same_as<std::optional<CGRect>>;
        { ax.role(element) } -> std::same_as<std::optional<std::string>>;
        { ax.parent(element) } -> std::same_as<std::optional<typename A::Element>>;
        /// Whether two handles denote the same element.
        { ax.isSame(element, element) } -> std::same_as<bool>;
        /// Whether a window element is modal.
        { ax.isModal(element) } -> std::same_as<bool>;
        /// The element under a screen point.
        { ax.element(point) } -> std::same_as<std::optional<typename A::Element>>;
        /// Asks the element's scroll container to bring it into view; true when that was performed.
        { ax.scrollToVisible(element) } -> std::same_as<bool>;
        /// Waits a short moment before another attempt; false when no further attempt should be made.
        { ax.waitBeforeRetry() } -> std::same_as<bool>;
    };

}  // namespace corvane
