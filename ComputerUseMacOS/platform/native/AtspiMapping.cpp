#include "ComputerUseMacOS/platform/native/AtspiMapping.hpp"

#include <atspi/atspi.h>
#include <unicode/utf8.h>

#include <array>
#include <cstring>

#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane {
namespace {

constexpr std::array<AtspiRoleMapping, ATSPI_ROLE_LAST_DEFINED> roleTable{{
    {ATSPI_ROLE_INVALID, "AXUnknown", nullptr},
    {ATSPI_ROLE_ACCELERATOR_LABEL, "AXStaticText", nullptr},
    {ATSPI_ROLE_ALERT, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_ANIMATION, "AXImage", nullptr},
    {ATSPI_ROLE_ARROW, "AXImage", nullptr},
    {ATSPI_ROLE_CALENDAR, "AXDateField", nullptr},
    {ATSPI_ROLE_CANVAS, "AXGroup", nullptr},
    {ATSPI_ROLE_CHECK_BOX, "AXCheckBox", nullptr},
    {ATSPI_ROLE_CHECK_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_COLOR_CHOOSER, "AXColorWell", nullptr},
    {ATSPI_ROLE_COLUMN_HEADER, "AXCell", nullptr},
    {ATSPI_ROLE_COMBO_BOX, "AXPopUpButton", nullptr},
    {ATSPI_ROLE_DATE_EDITOR, "AXDateField", nullptr},
    {ATSPI_ROLE_DESKTOP_ICON, "AXImage", nullptr},
    {ATSPI_ROLE_DESKTOP_FRAME, "AXGroup", nullptr},
    {ATSPI_ROLE_DIAL, "AXSlider", nullptr},
    {ATSPI_ROLE_DIALOG, "AXWindow", "AXDialog"},
    {ATSPI_ROLE_DIRECTORY_PANE, "AXGroup", nullptr},
    {ATSPI_ROLE_DRAWING_AREA, "AXGroup", nullptr},
    {ATSPI_ROLE_FILE_CHOOSER, "AXGroup", nullptr},
    {ATSPI_ROLE_FILLER, "AXGroup", nullptr},
    {ATSPI_ROLE_FOCUS_TRAVERSABLE, "AXGroup", nullptr},
    {ATSPI_ROLE_FONT_CHOOSER, "AXGroup", nullptr},
    {ATSPI_ROLE_FRAME, "AXWindow", "AXStandardWindow"},
    {ATSPI_ROLE_GLASS_PANE, "AXGroup", nullptr},
    {ATSPI_ROLE_HTML_CONTAINER, "AXGroup", nullptr},
    {ATSPI_ROLE_ICON, "AXImage", nullptr},
    {ATSPI_ROLE_IMAGE, "AXImage", nullptr},
    {ATSPI_ROLE_INTERNAL_FRAME, "AXGroup", nullptr},
    {ATSPI_ROLE_LABEL, "AXStaticText", nullptr},
    {ATSPI_ROLE_LAYERED_PANE, "AXGroup", nullptr},
    {ATSPI_ROLE_LIST, "AXList", nullptr},
    {ATSPI_ROLE_LIST_ITEM, "AXRow", nullptr},
    {ATSPI_ROLE_MENU, "AXMenu", nullptr},
    {ATSPI_ROLE_MENU_BAR, "AXMenuBar", nullptr},
    {ATSPI_ROLE_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_OPTION_PANE, "AXGroup", nullptr},
    {ATSPI_ROLE_PAGE_TAB, "AXRadioButton", "AXTabButton"},
    {ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup", nullptr},
    {ATSPI_ROLE_PANEL, "AXGroup", nullptr},
    {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField", "AXSecureTextField"},
    {ATSPI_ROLE_POPUP_MENU, "AXMenu", nullptr},
    {ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator", nullptr},
    {ATSPI_ROLE_PUSH_BUTTON, "AXButton", nullptr},
    {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton", nullptr},
    {ATSPI_ROLE_RADIO_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_ROOT_PANE, "AXGroup", nullptr},
    {ATSPI_ROLE_ROW_HEADER, "AXCell", nullptr},
    {ATSPI_ROLE_SCROLL_BAR, "AXScrollBar", nullptr},
    {ATSPI_ROLE_SCROLL_PANE, "AXScrollArea", nullptr},
    {ATSPI_ROLE_SEPARATOR, "AXUnknown", nullptr},
    {ATSPI_ROLE_SLIDER, "AXSlider", nullptr},
    {ATSPI_ROLE_SPIN_BUTTON, "AXIncrementor", nullptr},
    {ATSPI_ROLE_SPLIT_PANE, "AXSplitGroup", nullptr},
    {ATSPI_ROLE_STATUS_BAR, "AXGroup", nullptr},
    {ATSPI_ROLE_TABLE, "AXTable", nullptr},
    {ATSPI_ROLE_TABLE_CELL, "AXCell", nullptr},
    {ATSPI_ROLE_TABLE_COLUMN_HEADER, "AXCell", nullptr},
    {ATSPI_ROLE_TABLE_ROW_HEADER, "AXCell", nullptr},
    {ATSPI_ROLE_TEAROFF_MENU_ITEM, "AXMenuItem", nullptr},
    {ATSPI_ROLE_TERMINAL, "AXTextArea", nullptr},
    {ATSPI_ROLE_TEXT, "AXTextArea", nullptr},
    {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox", "AXToggle"},
    {ATSPI_ROLE_TOOL_BAR, "AXToolbar", nullptr},
    {ATSPI_ROLE_TOOL_TIP, "AXHelpTag", nullptr},
    {ATSPI_ROLE_TREE, "AXOutline", nullptr},
    {ATSPI_ROLE_TREE_TABLE, "AXOutline", nullptr},
    {ATSPI_ROLE_UNKNOWN, "AXUnknown", nullptr},
    {ATSPI_ROLE_VIEWPORT, "AXGroup", nullptr},
    {ATSPI_ROLE_WINDOW, "AXWindow", "AXStandardWindow"},
    {ATSPI_ROLE_EXTENDED, "AXGroup", nullptr},
    {ATSPI_ROLE_HEADER, "AXGroup", nullptr},
    {ATSPI_ROLE_FOOTER, "AXGroup", nullptr},
    {ATSPI_ROLE_PARAGRAPH, "AXStaticText", nullptr},
    {ATSPI_ROLE_RULER, "AXRuler", nullptr},
    {ATSPI_ROLE_APPLICATION, "AXApplication", nullptr},
    {ATSPI_ROLE_AUTOCOMPLETE, "AXComboBox", nullptr},
    {ATSPI_ROLE_EDITBAR, "AXTextField", nullptr},
    {ATSPI_ROLE_EMBEDDED, "AXGroup", nullptr},
    {ATSPI_ROLE_ENTRY, "AXTextField", nullptr},
    {ATSPI_ROLE_CHART, "AXImage", nullptr},
    {ATSPI_ROLE_CAPTION, "AXStaticText", nullptr},
    {ATSPI_ROLE_DOCUMENT_FRAME, "AXGroup", "AXDocument"},
    {ATSPI_ROLE_HEADING, "AXHeading", nullptr},
    {ATSPI_ROLE_PAGE, "AXGroup", nullptr},
    {ATSPI_ROLE_SECTION, "AXGroup", nullptr},
    {ATSPI_ROLE_REDUNDANT_OBJECT, "AXUnknown", nullptr},
    {ATSPI_ROLE_FORM, "AXGroup", nullptr},
    {ATSPI_ROLE_LINK, "AXLink", nullptr},
    {ATSPI_ROLE_INPUT_METHOD_WINDOW, "AXWindow", "AXFloatingWindow"},
    {ATSPI_ROLE_TABLE_ROW, "AXRow", nullptr},
    {ATSPI_ROLE_TREE_ITEM, "AXOutlineRow", nullptr},
    {ATSPI_ROLE_DOCUMENT_SPREADSHEET, "AXGroup", "AXDocument"},
    {ATSPI_ROLE_DOCUMENT_PRESENTATION, "AXGroup", "AXDocument"},
    {ATSPI_ROLE_DOCUMENT_TEXT, "AXTextArea", nullptr},
    {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea", nullptr},
    {ATSPI_ROLE_DOCUMENT_EMAIL, "AXGroup", "AXDocument"},
    {ATSPI_ROLE_COMMENT, "AXGroup", nullptr},
    {ATSPI_ROLE_LIST_BOX, "AXList", nullptr},
    {ATSPI_ROLE_GROUPING, "AXGroup", nullptr},
    {ATSPI_ROLE_IMAGE_MAP, "AXImage", nullptr},
    {ATSPI_ROLE_NOTIFICATION, "AXGroup", nullptr},
    {ATSPI_ROLE_INFO_BAR, "AXGroup", nullptr},
    {ATSPI_ROLE_LEVEL_BAR, "AXLevelIndicator", nullptr},
    {ATSPI_ROLE_TITLE_BAR, "AXGroup", nullptr},
    {ATSPI_ROLE_BLOCK_QUOTE, "AXGroup", nullptr},
    {ATSPI_ROLE_AUDIO, "AXGroup", nullptr},
    {ATSPI_ROLE_VIDEO, "AXGroup", nullptr},
    {ATSPI_ROLE_DEFINITION, "AXGroup", nullptr},
    {ATSPI_ROLE_ARTICLE, "AXGroup", nullptr},
    {ATSPI_ROLE_LANDMARK, "AXGroup", nullptr},
    {ATSPI_ROLE_LOG, "AXGroup", nullptr},
    {ATSPI_ROLE_MARQUEE, "AXGroup", nullptr},
    {ATSPI_ROLE_MATH, "AXGroup", nullptr},
    {ATSPI_ROLE_RATING, "AXLevelIndicator", nullptr},
    {ATSPI_ROLE_TIMER, "AXGroup", nullptr},
    {ATSPI_ROLE_STATIC, "AXStaticText", nullptr},
    {ATSPI_ROLE_MATH_FRACTION, "AXGroup", nullptr},
    {ATSPI_ROLE_MATH_ROOT, "AXGroup", nullptr},
    {ATSPI_ROLE_SUBSCRIPT, "AXGroup", nullptr},
    {ATSPI_ROLE_SUPERSCRIPT, "AXGroup", nullptr},
    {ATSPI_ROLE_DESCRIPTION_LIST, "AXList", nullptr},
    {ATSPI_ROLE_DESCRIPTION_TERM, "AXStaticText", nullptr},
    {ATSPI_ROLE_DESCRIPTION_VALUE, "AXStaticText", nullptr},
    {ATSPI_ROLE_FOOTNOTE, "AXStaticText", nullptr},
    {ATSPI_ROLE_CONTENT_DELETION, "AXGroup", nullptr},
    {ATSPI_ROLE_CONTENT_INSERTION, "AXGroup", nullptr},
    {ATSPI_ROLE_MARK, "AXGroup", nullptr},
    {ATSPI_ROLE_SUGGESTION, "AXGroup", nullptr},
    {ATSPI_ROLE_PUSH_BUTTON_MENU, "AXMenuButton", nullptr},
}};

constexpr std::array<AtspiActionMapping, 22> actionTable{{
    {"click", "AXPress"},
    {"press", "AXPress"},
    {"activate", "AXPress"},
    {"toggle", "AXPress"},
    {"jump", "AXPress"},
    {"open", "AXPress"},
    {"menu", "AXShowMenu"},
    {"popup", "AXShowMenu"},
    {"showmenu", "AXShowMenu"},
    {"expand or contract", "AXShowMenu"},
    {"increment", "AXIncrement"},
    {"decrement", "AXDecrement"},
    {"cancel", "AXCancel"},
    {"confirm", "AXConfirm"},
    // Chromium offers its default action on every object, as the one action of a container and in place of
    // "click" and the like on a control, and the context menu everywhere.
    {"dodefault", "AXPress"},
    {"do default", "AXPress"},
    {"showcontextmenu", "AXShowMenu"},
    {"show context menu", "AXShowMenu"},
    // Both browsers let text and containers pass a click to the control around them: a person's click does the same.
    {"clickancestor", "AXPress"},
    {"click ancestor", "AXPress"},
    // GTK 3's check cells of a tree view list their actions' descriptions as their names.
    {"activates the cell", "AXPress"},
    {"creates a widget in which the contents of the cell can be edited", "edit"},
}};

}  // namespace

// Gives a view of the table itself, not a copy; a row's position in it equals its role number.
std::span<const AtspiRoleMapping> AtspiMapping::roles() { return roleTable; }

// Refines the plain lookup for text: AT-SPI has one role for both kinds of text field, so the
// caller must say whether the object is single-line. With ATSPI_ROLE_TEXT, true gives AXTextField
// and false gives the table's AXTextArea. For other roles the flag has no effect.
const AtspiRoleMapping& AtspiMapping::role(int atspiRole, bool singleLine) {
    // Static because a reference to it is returned; a plain local would be gone by the time the
    // caller read it.
    static constexpr AtspiRoleMapping singleLineText{ATSPI_ROLE_TEXT, "AXTextField", nullptr};
    if (atspiRole == ATSPI_ROLE_TEXT && singleLine) return singleLineText;
    return role(atspiRole);
}

// Answers for every integer, since the number comes from outside and may be newer than the enum
// this was built with.
const AtspiRoleMapping& AtspiMapping::role(int atspiRole) {
    // Checked before indexing: -1 or a number equal to the table's size would read outside the
    // array. Both get the row of ATSPI_ROLE_UNKNOWN, which is AXUnknown without a subrole.
    if (atspiRole < 0 || atspiRole >= static_cast<int>(roleTable.size())) return roleTable[ATSPI_ROLE_UNKNOWN];
    return roleTable[static_cast<size_t>(atspiRole)];
}

std::optional<std::string> AtspiMapping::roleDescription(const AtspiRoleMapping& mapping) {
    static constexpr std::array<std::pair<const char*, const char*>, 5> descriptions{{
        {"AXTabButton", "tab"},
        {"AXSecureTextField", "secure text field"},
        {"AXToggle", "toggle button"},
        {"AXDialog", "dialog"},
        {"AXFloatingWindow", "floating window"},
    }};
    // A label's words are its value, and "text" says so as other desktops do.
    if (!mapping.subrole) return std::strcmp(mapping.role, "AXStaticText") == 0 ? std::optional<std::string>("text") : std::nullopt;
    for (const auto& [subrole, description] : descriptions) {
        if (std::strcmp(subrole, mapping.subrole) == 0) return description;
    }
    return std::nullopt;
}

bool AtspiMapping::isDocument(int atspiRole) {
    switch (atspiRole) {
        case ATSPI_ROLE_DOCUMENT_FRAME:
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
        case ATSPI_ROLE_DOCUMENT_PRESENTATION:
        case ATSPI_ROLE_DOCUMENT_EMAIL:
            return true;
        default:
            return false;
    }
}

std::optional<bool> AtspiMapping::drawn(int atspiRole, bool showing, bool visible,
                                        std::optional<std::pair<int32_t, int32_t>> size) {
    if (std::strcmp(role(atspiRole).role, "AXWindow") == 0) return true;
    if (!visible) return false;
    if (showing) return true;
    if (isDocument(atspiRole) || atspiRole == ATSPI_ROLE_INTERNAL_FRAME) return false;
    if (!size) return std::nullopt;
    const auto [width, height] = *size;
    return width > 0 && height > 0 && (width > 1 || height > 1);
}

bool AtspiMapping::checkedIsValue(const AtspiRoleMapping& mapping, bool checkable) {
    switch (mapping.atspiRole) {
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
            return true;
        case ATSPI_ROLE_TABLE_CELL:
            return checkable;
        default:
            return std::strcmp(mapping.role, "AXCheckBox") == 0 || std::strcmp(mapping.role, "AXRadioButton") == 0;
    }
}

std::span<const AtspiActionMapping> AtspiMapping::actions() { return actionTable; }

// Matches the whole name without regard to case: "Click" gives AXPress, while "click me" matches
// nothing and is passed on.
std::string AtspiMapping::actionName(std::string_view atspiName) {
    const std::string lower = UnicodeText::lowercased(std::string(atspiName));
    for (const AtspiActionMapping& row : actionTable) {
        if (lower == row.atspiName) return row.actionName;
    }
    // An unlisted name is returned in its original spelling, not the lowercased one, so the
    // toolkit's own action can still be recognised by it.
    return std::string(atspiName);
}

bool AtspiMapping::wellFormedActionName(std::string_view name) {
    constexpr size_t longest = 64;
    if (name.empty() || name.size() > longest || name.front() == ' ' || name.back() == ' ') return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(name.front())) return false;
    for (const char c : name) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != ' ' && c != '-' && c != '_') return false;
    }
    return true;
}

// Counts the UTF-16 units taken by the first `characters` code points of a UTF-8 string. For "a😀b"
// and 2, the letter adds 1 and the emoji 2, giving 3. A count past the end stops at the end of the
// text, and a zero or negative count gives 0.
int64_t AtspiMapping::utf16Units(std::string_view utf8, int64_t characters) {
    int64_t units = 0;
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(utf8.size());
    for (int64_t counted = 0; counted < characters && offset < length; ++counted) {
        UChar32 c = 0;
        // Advances offset by a whole sequence, so bytes are never counted singly within a valid
        // character. For ill-formed bytes it sets c negative and still moves forward, so the loop
        // ends and the bad sequence counts as one unit.
        U8_NEXT(utf8.data(), offset, length, c);
        // Code points from U+10000 up need a surrogate pair in UTF-16; those below fit in one
        // unit.
        units += c >= 0x10000 ? 2 : 1;
    }
    return units;
}

}  // namespace corvane
