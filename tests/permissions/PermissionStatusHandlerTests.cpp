/*
 * Pins the decisions behind the permission window with tables: which actions follow from a new
 * status, which texts and cards a status shows, and which colours belong to an appearance. The
 * calls under test get their input as arguments and their results are compared whole, so an
 * unexpected extra action or card fails a row too. No window, probe or clock is involved.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ComputerUseMacOSCore/permissions/PermissionPalette.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionStatusHandler.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionViewState.hpp"

namespace corvane {
namespace {

using Kind = PermissionKind;
using Situation = PermissionStatusHandler::Situation;
using Decision = PermissionStatusHandler::Decision;

// The first flag is accessibility, the second screenshots.
constexpr PermissionStatusSnapshot none{false, false};
constexpr PermissionStatusSnapshot onlyAccessibility{true, false};
constexpr PermissionStatusSnapshot onlyScreenshots{false, true};
constexpr PermissionStatusSnapshot both{true, true};

// These helpers name just the actions they expect; the remaining fields keep their defaults, so a
// row also states what must not happen.
Decision dismissAndRunOnClose() { return {.dismissAssistantAndRunOnClose = true}; }
Decision clearPermission(bool terminate) { return {.clearAssistantPermission = true, .terminate = terminate}; }
Decision rebuild(bool closeAssistant = false) { return {.closeAssistant = closeAssistant, .rebuildView = true}; }

TEST(PermissionStatusHandler, Decisions) {
    struct Case {
        std::string name;
        // In order: the permission the window was started for, whether to quit once it is granted,
        // the permission the open assistant asks for, and the previous status. An empty first
        // field means general mode, an empty third no assistant, an empty fourth no status yet.
        Situation situation;
        PermissionStatusSnapshot snapshot;
        Decision expected;
    };
    // With an initial permission the rows look at that one: screenshots granted while
    // accessibility is wanted just rebuilds the view. In general mode the assistant closes when
    // its own permission is granted, even if the status is unchanged, while a rebuild needs a
    // first or changed status.
    const std::vector<Case> cases = {
        {"initial permission granted, assistant open", {Kind::accessibility, true, Kind::accessibility, std::nullopt},
         onlyAccessibility, dismissAndRunOnClose()},
        {"initial permission granted, no assistant", {Kind::screenshots, true, std::nullopt, std::nullopt},
         onlyScreenshots, clearPermission(true)},
        {"initial permission granted, no assistant, no termination flag",
         {Kind::screenshots, false, std::nullopt, none}, both, clearPermission(false)},
        {"initial permission still missing: the view is rebuilt", {Kind::accessibility, true, Kind::accessibility,
         std::nullopt}, onlyScreenshots, rebuild()},
        {"general mode, the assistant's permission is now granted",
         {std::nullopt, false, Kind::screenshots, none}, onlyScreenshots, rebuild(true)},
        {"general mode, the other permission granted: the assistant stays",
         {std::nullopt, false, Kind::screenshots, none}, onlyAccessibility, rebuild()},
        {"general mode, both granted closes any assistant", {std::nullopt, false, Kind::accessibility, none}, both,
         rebuild(true)},
        {"first status", {std::nullopt, false, std::nullopt, std::nullopt}, none, rebuild()},
        {"same status: nothing", {std::nullopt, false, std::nullopt, onlyAccessibility}, onlyAccessibility, {}},
        {"same status, assistant's permission granted: close without rebuild",
         {std::nullopt, false, Kind::accessibility, onlyAccessibility}, onlyAccessibility, {.closeAssistant = true}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PermissionStatusHandler::decide(row.situation, row.snapshot), row.expected);
    }
}

TEST(PermissionViewState, StateTable) {
    const PermissionWindowCopy& en = PermissionWindowCopy::english();
    using Phase = PermissionViewState::Phase;
    struct Case {
        std::optional<PermissionStatusSnapshot> status;
        PermissionViewState expected;
    };
    // The row with neither permission spells the English words out, so the two after it can take
    // them from the copy and differ just in the cards left: a granted permission loses its card.
    const std::vector<Case> cases = {
        {std::nullopt, {Phase::checking, "Checking Computer Use", "Checking Accessibility and Screenshots.", {}}},
        {both, {Phase::ready, "Computer Use is Ready", "Corvane can use local apps when you ask.", {}}},
        {none, {Phase::missingPermissions, "Enable Corvane Computer Use",
                "Grant permissions so Corvane can use apps when you ask.", {Kind::accessibility, Kind::screenshots}}},
        {onlyAccessibility, {Phase::missingPermissions, en.enableTitle, en.permissionSubtitle, {Kind::screenshots}}},
        {onlyScreenshots, {Phase::missingPermissions, en.enableTitle, en.permissionSubtitle, {Kind::accessibility}}},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(PermissionViewState::forStatus(row.status, en), row.expected);
    }
    const PermissionViewState chinese = PermissionViewState::forStatus(std::nullopt, PermissionWindowCopy::chinese());
    EXPECT_EQ(chinese.title, "正在检查计算机使用权限");
}

TEST(PermissionPalette, LightAndDarkValues) {
    // Pairs of grey level and alpha, both from 0 to 1.
    const PermissionPalette light{{0.94, 0.98}, {0.99, 0.98}, {0.0, 0.14}};
    const PermissionPalette dark{{0.2, 0.98}, {0.25, 0.98}, {1.0, 0.22}};
    using A = PermissionAppearance;
    // High contrast shares the normal values, and an unknown appearance counts as light.
    EXPECT_EQ(PermissionPalette::forAppearance(A::light), light);
    EXPECT_EQ(PermissionPalette::forAppearance(A::highContrastLight), light);
    EXPECT_EQ(PermissionPalette::forAppearance(std::nullopt), light);
    EXPECT_EQ(PermissionPalette::forAppearance(A::dark), dark);
    EXPECT_EQ(PermissionPalette::forAppearance(A::highContrastDark), dark);
}

}  // namespace
}  // namespace corvane
