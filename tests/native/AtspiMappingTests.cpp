// The tables that translate AT-SPI's roles and actions, checked against the library's own list of roles.

#include <gtest/gtest.h>

#include <atspi/atspi.h>

#include <cstring>
#include <tuple>

#include "ComputerUseMacOS/platform/native/AtspiMapping.hpp"

namespace corvane {
namespace {

// Lookup is by position, so each row's own role number has to equal its index; one row missing or
// swapped in the middle would shift the meaning of those after it. The size is asserted first, so
// a library with more roles than the table stops the test before the loop.
TEST(AtspiMapping, MapsEveryRoleTheLibraryDefinesInValueOrder) {
    ASSERT_EQ(AtspiMapping::roles().size(), static_cast<size_t>(ATSPI_ROLE_LAST_DEFINED));
    for (int role = 0; role < ATSPI_ROLE_LAST_DEFINED; ++role) {
        const AtspiRoleMapping& row = AtspiMapping::role(role);
        gchar* name = atspi_role_get_name(static_cast<AtspiRole>(role));
        EXPECT_EQ(row.atspiRole, role) << "row out of order at " << name;
        ASSERT_NE(row.role, nullptr) << name;
        EXPECT_EQ(std::strncmp(row.role, "AX", 2), 0) << name;
        g_free(name);
    }
    // Numbers past either end of the table fall back to the unknown role, so an application that
    // reports a role this library does not know still gets a usable row.
    EXPECT_STREQ(AtspiMapping::role(ATSPI_ROLE_LAST_DEFINED + 5).role, "AXUnknown");
    EXPECT_STREQ(AtspiMapping::role(-1).role, "AXUnknown");
}

TEST(AtspiMapping, KeepsSecretsAndTabsApartBySubrole) {
    const AtspiRoleMapping& password = AtspiMapping::role(ATSPI_ROLE_PASSWORD_TEXT);
    EXPECT_STREQ(password.role, "AXTextField");
    EXPECT_STREQ(password.subrole, "AXSecureTextField");
    EXPECT_EQ(AtspiMapping::roleDescription(password), "secure text field");
    EXPECT_EQ(AtspiMapping::roleDescription(AtspiMapping::role(ATSPI_ROLE_PAGE_TAB)), "tab");
    EXPECT_EQ(AtspiMapping::roleDescription(AtspiMapping::role(ATSPI_ROLE_PUSH_BUTTON)), std::nullopt);
}

TEST(AtspiMapping, ReadsCheckedStatesAsValuesWhereACheckBoxWouldAndTellsWhatIsDrawn) {
    const std::tuple<AtspiRole, bool, bool> cases[] = {
        {ATSPI_ROLE_CHECK_BOX, false, true},       {ATSPI_ROLE_TOGGLE_BUTTON, false, true},
        {ATSPI_ROLE_RADIO_BUTTON, false, true},    {ATSPI_ROLE_PAGE_TAB, false, true},
        {ATSPI_ROLE_CHECK_MENU_ITEM, false, true}, {ATSPI_ROLE_RADIO_MENU_ITEM, false, true},
        {ATSPI_ROLE_TABLE_CELL, true, true},       {ATSPI_ROLE_TABLE_CELL, false, false},
        {ATSPI_ROLE_MENU_ITEM, true, false},       {ATSPI_ROLE_PUSH_BUTTON, false, false},
    };
    for (const auto& [role, checkable, reads] : cases) {
        EXPECT_EQ(AtspiMapping::checkedIsValue(AtspiMapping::role(role), checkable), reads) << role;
    }
    using Size = std::optional<std::pair<int32_t, int32_t>>;
    const std::tuple<AtspiRole, bool, bool, Size, std::optional<bool>, const char*> drawnCases[] = {
        {ATSPI_ROLE_LABEL, true, true, Size{{40, 17}}, true, "on the screen"},
        {ATSPI_ROLE_LABEL, false, true, Size{{640, 34}}, true, "scrolled out of view"},
        {ATSPI_ROLE_SCROLL_BAR, false, true, Size{{1, 1}}, false, "never mapped"},
        {ATSPI_ROLE_FILLER, false, true, Size{{0, 0}}, false, "a stack page behind the front one"},
        {ATSPI_ROLE_SEPARATOR, false, true, Size{{1, 46}}, true, "a line one point wide"},
        {ATSPI_ROLE_MENU_ITEM, true, false, Size{{120, 20}}, false, "in a closed menu"},
        {ATSPI_ROLE_PANEL, false, true, std::nullopt, std::nullopt, "no place of its own"},
        {ATSPI_ROLE_FRAME, false, false, Size{{1, 1}}, true, "windows are the window server's to tell"},
        {ATSPI_ROLE_DOCUMENT_WEB, false, true, Size{{1280, 815}}, false, "a browser's tab behind the front one"},
        {ATSPI_ROLE_INTERNAL_FRAME, false, true, Size{{1280, 764}}, false, "the frame of a tab behind the front one"},
        {ATSPI_ROLE_DOCUMENT_WEB, true, true, Size{{1280, 764}}, true, "the front tab's page"},
    };
    for (const auto& [role, showing, visible, size, drawn, what] : drawnCases) {
        EXPECT_EQ(AtspiMapping::drawn(role, showing, visible, size), drawn) << what;
    }
    EXPECT_STREQ(AtspiMapping::role(ATSPI_ROLE_CALENDAR).role, "AXDateField") << "a calendar is not an elided group";
    EXPECT_EQ(AtspiMapping::roleDescription(AtspiMapping::role(ATSPI_ROLE_LABEL)), "text");
}

TEST(AtspiMapping, NamesToolkitActionsAsTheTreeTextDoes) {
    const std::pair<const char*, const char*> cases[] = {
        {"click", "AXPress"}, {"Press", "AXPress"}, {"activate", "AXPress"}, {"toggle", "AXPress"},
        {"jump", "AXPress"},  {"menu", "AXShowMenu"}, {"expand or contract", "AXShowMenu"},
        {"increment", "AXIncrement"}, {"edit", "edit"}, {"", ""},
        // Noise of browsers and GTK 3's check cells, read as the actions they stand for.
        {"doDefault", "AXPress"}, {"showContextMenu", "AXShowMenu"}, {"clickAncestor", "AXPress"},
        {"Creates a widget in which the contents of the cell can be edited", "edit"},
    };
    for (const auto& [toolkit, seam] : cases) EXPECT_EQ(AtspiMapping::actionName(toolkit), seam) << toolkit;
}

TEST(AtspiMapping, TellsActionNamesFromGarbledListEntries) {
    const std::pair<const char*, bool> cases[] = {
        {"click", true}, {"Press", true}, {"SetFocus", true}, {"expand or contract", true}, {"show-menu", true},
        {"", false}, {"Secondary Actions: ;;", false}, {"< alt> f;", false}, {"<Alt>f", false}, {";;", false},
        {" click", false}, {"click ", false}, {"1st", false}, {"\xC3\xA9", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // 65 letters
    };
    for (const auto& [name, wellFormed] : cases) EXPECT_EQ(AtspiMapping::wellFormedActionName(name), wellFormed) << name;
}

TEST(AtspiMapping, ConvertsCodePointOffsetsToUtf16Units) {
    // The literal is split before the b because a hex escape takes every hex digit that follows
    // it, and b is one.
    const std::string text = "a\xF0\x9F\x98\x80" "b\xC3\xA9\xE4\xB8\xAD";  // a, an emoji, b, é, a CJK ideograph
    // Only the emoji needs two units: two characters are 1 + 2 = 3 units, five are 6. An offset
    // past the end, 99, stops at the full length of 6.
    const std::pair<int64_t, int64_t> cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {99, 6}};
    for (const auto& [characters, units] : cases) {
        EXPECT_EQ(AtspiMapping::utf16Units(text, characters), units) << characters;
    }
    EXPECT_EQ(AtspiMapping::utf16Units("\xF0\x9F", 5), 1) << "a cut sequence counts once";
}

}  // namespace
}  // namespace corvane
