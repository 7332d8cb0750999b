#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
    /// Whether an element is on the screen as far as its states tell: showing and visible (a toolkit keeps the
    /// objects of closed menus, unselected notebook pages and unrevealed bars, without those states). Windows are
    /// exempt: the window server says which are on the screen.
    static bool drawn(int atspiRole, bool showing, bool visible);
    /// Whether an element's checked state reads as its value, 0, 1 or 2 (mixed), as a check box's does:
    /// toggles and radio buttons, check and radio menu items, and cells that can be checked.
    static bool checkedIsValue(const AtspiRoleMapping& mapping, bool checkable);
    /// Action names toolkits use, lower case, and the names the tree text knows.
    static std::span<const AtspiActionMapping> actions();
    /// The seam's name of a toolkit action (matched without regard to case); the toolkit's own name when the
    /// table has none.
    static std::string actionName(std::string_view atspiName);
    /// The UTF-16 length of the first `characters` code points of UTF-8 text: AT-SPI counts text offsets in
    /// code points, the seam in UTF-16 units. Counting stops at the end of the text.
    static int64_t utf16Units(std::string_view utf8, int64_t characters);
};

}  // namespace corvane
