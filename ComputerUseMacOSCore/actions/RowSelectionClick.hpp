#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "ComputerUseMacOSCore/actions/RowSelectionAccessibility.hpp"

namespace corvane {

/// A click on a table or outline row must leave the row selected: whether a clicked element is such a row,
/// whether the click selected it, and the selection write that selects it when the click did not.
namespace RowSelectionClick {

inline const std::set<std::string, std::less<>> rowRoles = {"AXRow", "AXCell", "AXOutlineRow"};
inline const std::set<std::string, std::less<>> containerRoles = {"AXTable", "AXOutline", "AXList", "AXGrid"};

/// How far up the walks from a cell or row go.
inline constexpr int maxParents = 6;

/// How the row came to be selected, or that it was not.
struct Outcome {
    enum class Kind { selectedByWrite, selectedByClick, unselected };
    Kind kind = Kind::unselected;
    std::string attribute;  ///< selectedByWrite: the selection attribute written

    static Outcome selectedByWrite(std::string name) { return {Kind::selectedByWrite, std::move(name)}; }
    static Outcome selectedByClick() { return {Kind::selectedByClick, {}}; }
    static Outcome unselected() { return {Kind::unselected, {}}; }
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline bool isRowRole(const std::optional<std::string>& role) { return role && rowRoles.count(*role); }
inline bool isContainerRole(const std::optional<std::string>& role) { return role && containerRoles.count(*role); }

/// The row a cell sits in: only a cell has one, found within six parents and before any other cell or
/// container.
template <RowSelectionAccessibility Ax>
std::optional<typename Ax::Element> enclosingRow(const typename Ax::Element& element, Ax& ax) {
    if (ax.role(element) != "AXCell") return std::nullopt;
    typename Ax::Element current = element;
    for (int step = 0; step < maxParents; ++step) {
        std::optional<typename Ax::Element> parent = ax.parent(current);
        if (!parent) return std::nullopt;
        const std::optional<std::string> role = ax.role(*parent);
        if (!role || *role == "AXCell" || isContainerRole(role)) return std::nullopt;
        if (isRowRole(role)) return parent;
        current = std::move(*parent);
    }
    return std::nullopt;
}

/// Whether the element, or the row it sits in, shows as selected; none when neither says.
template <RowSelectionAccessibility Ax>
std::optional<bool> selectionShows(const typename Ax::Element& element, Ax& ax) {
    const std::optional<bool> own = ax.isSelected(element);
    if (own == true) return true;
    const std::optional<typename Ax::Element> row = enclosingRow(element, ax);
    if (!row) return own;
    const std::optional<bool> rowSelected = ax.isSelected(*row);
    if (rowSelected == true) return true;
    return own ? own : rowSelected;
}

/// Whether the element is a row or cell that reports itself unselected.
template <RowSelectionAccessibility Ax>
bool isUnselectedRow(const typename Ax::Element& element, Ax& ax) {
    if (!isRowRole(ax.role(element))) return false;
    const std::optional<bool> shows = selectionShows(element, ax);
    return shows.has_value() && !*shows;
}

/// Selects the element through its container's selection attribute (cells, rows, children, in that order),
/// else through its own or its row's "AXSelected"; the attribute written, or none.
template <RowSelectionAccessibility Ax>
std::optional<std::string> writeSelection(const typename Ax::Element& element, Ax& ax) {
    const std::optional<typename Ax::Element> row = enclosingRow(element, ax);
    const bool isCell = ax.role(element) == "AXCell";
    typename Ax::Element current = element;
    for (int step = 0; step < maxParents; ++step) {
        std::optional<typename Ax::Element> parent = ax.parent(current);
        if (!parent) break;
        if (isContainerRole(ax.role(*parent))) {
            auto tryWrite = [&](const char* attribute, const typename Ax::Element& value) {
                return ax.isSettable(attribute, *parent) && ax.setSelection(attribute, *parent, value);
            };
            if (isCell && tryWrite("AXSelectedCells", element)) return "AXSelectedCells";
            if (tryWrite("AXSelectedRows", row ? *row : element)) return "AXSelectedRows";
            if (tryWrite("AXSelectedChildren", current)) return "AXSelectedChildren";
            break;
        }
        current = std::move(*parent);
    }
    if (ax.isSettable("AXSelected", element) && ax.setSelected(element)) return "AXSelected";
    if (row && ax.isSettable("AXSelected", *row) && ax.setSelected(*row)) return "AXSelected";
    return std::nullopt;
}

/// After a click on an unselected row: whether the click selected it, else whether a selection write did.
template <RowSelectionAccessibility Ax>
Outcome confirm(const typename Ax::Element& element, Ax& ax) {
    const std::function<bool()> shown = [&] { return selectionShows(element, ax) == true; };
    if (ax.settles(shown)) return Outcome::selectedByClick();
    const std::optional<std::string> attribute = writeSelection(element, ax);
    if (attribute && ax.settles(shown)) return Outcome::selectedByWrite(*attribute);
    return Outcome::unselected();
}

}  // namespace RowSelectionClick

}  // namespace corvane
