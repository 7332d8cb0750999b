#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <string>

namespace corvane {

/// The accessibility view through which a click on a table or outline row checks and, when needed, makes
/// the row's selection. `Element` is the view's handle type. The two writes may throw (an application that
/// left the write unanswered); everything else answers "none" or false when it fails.
template <typename A>
concept RowSelectionAccessibility =
    requires(A& ax, const typename A::Element& element, const std::string& attribute,
             const std::function<bool()>& condition) {
        typename A::Element;
        { ax.role(element) } -> std::same_as<std::optional<std::string>>;
        { ax.isSelected(element) } -> std::same_as<std::optional<bool>>;
        { ax.parent(element) } -> std::same_as<std::optional<typename A::Element>>;
        /// Whether the named attribute can be written on the element.
        { ax.isSettable(attribute, element) } -> std::same_as<bool>;
        /// Marks the element selected.
        { ax.setSelected(element) } -> std::same_as<bool>;
        /// Writes the container's selection attribute so that it holds exactly the element.
        { ax.setSelection(attribute, element, element) } -> std::same_as<bool>;
        /// Whether the condition becomes true within a short settling time.
        { ax.settles(condition) } -> std::same_as<bool>;
    };

}  // namespace corvane
