#pragma once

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
    /// Action names toolkits use, lower case, and the names the tree text knows.
    static std::span<const AtspiActionMapping> actions();
    /// The seam's name of a toolkit action (matched without regard to case); the toolkit's own name when the
    /// table has none.
    static std::string actionName(std::string_view atspiName);
};

}  // namespace corvane
