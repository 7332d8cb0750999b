#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

/// How one toolkit role reads through the seam.
struct AtspiRoleMapping {
    int atspiRole = 0;           ///< the AtspiRole value
    const char* role = nullptr;  ///< AXRole
    const char* subrole = nullptr;  ///< AXSubrole; null when the role has none
};

/// One toolkit action name and the seam's action name it reads as.
struct AtspiActionMapping {
    const char* atspiName = nullptr;
    const char* actionName = nullptr;
};

/// The tables that translate AT-SPI's vocabulary into the seam's: data, so that a missing role is one row and a
/// test can check that every role the library defines has one.
struct AtspiMapping {
    /// One row per AtspiRole value below ATSPI_ROLE_LAST_DEFINED, in value order.
    static std::span<const AtspiRoleMapping> roles();
    /// The row of a role; the unknown role's row for values outside the table.
    static const AtspiRoleMapping& role(int atspiRole);
    /// The row of a role as an element with that role and those states reads: toolkits give one text role to
    /// entries and to text views, and tell them apart by the single-line state.
    static const AtspiRoleMapping& role(int atspiRole, bool singleLine);
    /// The role description of a row whose subrole reads differently from its role (a tab, a secure text
    /// field); none where the role's own words describe it.
    static std::optional<std::string> roleDescription(const AtspiRoleMapping& mapping);
    /// Whether an element is drawn (on the screen, or scrolled out of its view, where an agent can scroll to it),
    /// as far as its states and size tell: not when it is not visible (closed menus and popovers, panels never
    /// mapped); when it is showing; and when it is visible but not showing, only if it has a real size, more than a
    /// point (GTK 3 places what is scrolled out of view at the least coordinates with its own size, and an
    /// unmapped widget there at 1x1; GTK 4 says showing of windows alone and gives the pages of a stack behind
    /// the front one no area). None when nothing tells: visible, not showing, without a place of its own (the
    /// caller looks below it). A document is the content of its own view, never scrolled out of one: a document
    /// (or the frame that holds one) that is not showing is not drawn (a browser's tab behind the front one, or a
    /// page it loaded ahead, keeps its size and its visible state). Windows are exempt: the window server says
    /// which are on the screen. What a container hides from its children (the pages of a notebook's unselected
    /// tabs) the caller decides.
    static std::optional<bool> drawn(int atspiRole, bool showing, bool visible,
                                     std::optional<std::pair<int32_t, int32_t>> size);
    /// Whether the role is a document's (a web page, a text document, ...).
    static bool isDocument(int atspiRole);
    /// Whether an element's checked state reads as its value, 0, 1 or 2 (mixed), as a check box's does:
    /// toggles and radio buttons, check and radio menu items, and cells that can be checked.
    static bool checkedIsValue(const AtspiRoleMapping& mapping, bool checkable);
    /// Action names toolkits use, lower case, and the names the tree text knows.
    static std::span<const AtspiActionMapping> actions();
    /// The seam's name of a toolkit action (matched without regard to case); the toolkit's own name when the
    /// table has none.
    static std::string actionName(std::string_view atspiName);
    /// Whether a name a bridge listed can be an action's: toolkits name actions in words ("click", "expand or
    /// contract", "SetFocus"). An empty name, a key binding ("<Alt>f") or punctuation means a garbled list, whose
    /// names are then asked one by one.
    static bool wellFormedActionName(std::string_view name);
    /// The UTF-16 length of the first `characters` code points of UTF-8 text: AT-SPI counts text offsets in
    /// code points, the seam in UTF-16 units. Counting stops at the end of the text.
    static int64_t utf16Units(std::string_view utf8, int64_t characters);
};

}  // namespace corvane
