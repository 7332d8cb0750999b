/*
 * Checks the window's texts: which of the two languages a locale identifier picks, that no text is
 * empty or left untranslated, and the exact form of the status text.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ComputerUseMacOSCore/permissions/PermissionStatusSnapshot.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionWindowCopy.hpp"

namespace corvane {
namespace {

TEST(PermissionWindowCopy, LanguageFromTheLocaleIdentifier) {
    struct Case {
        std::optional<std::string> locale;
        bool chinese;
    };
    // Chinese is chosen by zh alone or by a start of zh-cn or zh-hans, after trimming white space
    // (Unicode kinds too) and ignoring case and the difference between _ and -. Traditional tags
    // such as zh-TW get English. An accent combined with the final n spoils the match, and so does
    // an invalid byte at the front.
    const std::vector<Case> cases = {
        {"zh", true},           {"zh_CN", true},          {"ZH-Hans-CN", true},      {"  zh-hans \n", true},
        {"zh-CN-u-ca-chinese", true}, {"\u3000zh\u2028", true}, {"zh-TW", false},     {"zh_Hant", false},
        {"zh-HK", false},       {"en", false},            {std::nullopt, false},     {"", false},
        {"zhx", false},         {"zh-cnx", true},         {"zh-cn\u0301", false},    {"\xff zh", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.locale.value_or("(none)"));
        const PermissionWindowCopy copy(row.locale);
        EXPECT_EQ(copy, row.chinese ? PermissionWindowCopy::chinese() : PermissionWindowCopy::english());
    }
}

TEST(PermissionWindowCopy, EveryTextIsTranslated) {
    auto fields = [](const PermissionWindowCopy& c) {
        // The 18 is kept by hand. Too many entries do not compile; too few leave empty views at
        // the end, which the check for empty texts catches. The views own nothing, so the texts
        // must outlive the arrays.
        return std::array<std::string_view, 18>{
            c.windowTitle,        c.checkingTitle,       c.readyTitle,           c.enableTitle,
            c.checkingSubtitle,   c.readySubtitle,       c.permissionSubtitle,   c.accessibilityTitle,
            c.accessibilityDetail, c.screenshotsTitle,   c.screenshotsDetail,    c.screenRecordingDescription,
            c.allowButton,        c.doneButton,          c.dragWindowTitle,      c.dragAccessibilityInstruction,
            c.dragScreenshotsInstruction, c.closeButtonDescription};
    };
    const auto english = fields(PermissionWindowCopy::english());
    const auto chinese = fields(PermissionWindowCopy::chinese());
    for (size_t i = 0; i < english.size(); ++i) {
        SCOPED_TRACE(english[i]);
        EXPECT_FALSE(english[i].empty());
        EXPECT_FALSE(chinese[i].empty());
        EXPECT_NE(english[i], chinese[i]);
    }
    EXPECT_EQ(PermissionWindowCopy::english().dragScreenshotsInstruction,
              "Drag Corvane Computer Use into the list above to allow Screenshots.");
    EXPECT_EQ(PermissionWindowCopy::chinese().readySubtitle, "当你提出要求时，Corvane 可以使用本地应用。");
}

TEST(PermissionStatusText, ExactBytes) {
    // Key order, the lack of spaces and the lack of a final newline are all part of the expected
    // text.
    EXPECT_EQ(permissionStatusText({true, true}), R"({"accessibility":"granted","screenshots":"granted"})");
    EXPECT_EQ(permissionStatusText({true, false}), R"({"accessibility":"granted","screenshots":"not-granted"})");
    EXPECT_EQ(permissionStatusText({false, true}), R"({"accessibility":"not-granted","screenshots":"granted"})");
}

}  // namespace
}  // namespace corvane
