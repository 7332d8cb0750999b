/*
 * Checks two pure decisions about the drag assistant panel over time.
 * DragAssistantShowSchedule::attempt decides, for one of eight delayed attempts, whether to show
 * the panel next to Settings, at a fallback place or not at all. DragAssistantFollowTick::decide
 * takes the current situation and the Settings window state and returns a set of flags for the
 * caller to carry out. Everything comes in as arguments, so no timer or window is needed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ComputerUseMacOSCore/permissions/DragAssistantFollowTick.hpp"
#include "ComputerUseMacOSCore/permissions/DragAssistantShowSchedule.hpp"

namespace corvane {
namespace {

TEST(DragAssistantShowSchedule, AttemptDecisions) {
    using S = DragAssistantShowSchedule;
    using A = S::Attempt;
    // Eight delays make index 7 the last attempt, which the rows below rely on.
    EXPECT_EQ(S::delaysSeconds, (std::array<double, 8>{0.12, 0.25, 0.4, 0.65, 0.95, 1.35, 1.8, 2.5}));
    struct Case {
        std::string name;
        size_t index;
        bool dismissed, panelVisible, found;
        std::optional<std::string_view> frontmost;
        A expected;
    };
    // A dismissed or already visible panel ends the matter before anything else counts. A window
    // that was found is used at any attempt, whatever application is frontmost. If none was found,
    // attempts 0 to 6 do nothing, and attempt 7 uses the fallback when Settings is frontmost under
    // either of its two identifiers.
    const std::vector<Case> cases = {
        {"found at the first attempt", 0, false, false, true, std::nullopt, A::showNearSettingsWindow},
        {"found at the last attempt", 7, false, false, true, "org.example.editor", A::showNearSettingsWindow},
        {"already visible", 3, false, true, true, std::nullopt, A::nothing},
        {"dismissed", 0, true, false, true, std::nullopt, A::nothing},
        {"not found before the last attempt", 6, false, false, false, "com.apple.SystemSettings", A::nothing},
        {"last attempt, Settings frontmost", 7, false, false, false, "com.apple.SystemSettings", A::showAtFallback},
        {"last attempt, older Settings frontmost", 7, false, false, false, "com.apple.systempreferences",
         A::showAtFallback},
        {"last attempt, another application", 7, false, false, false, "org.example.editor", A::nothing},
        {"last attempt, nothing frontmost", 7, false, false, false, std::nullopt, A::nothing},
        {"last attempt, dismissed", 7, true, false, false, "com.apple.SystemSettings", A::nothing},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(S::attempt(row.index, row.dismissed, row.panelVisible, row.found, row.frontmost), row.expected);
    }
}

TEST(DragAssistantFollowTick, Decisions) {
    using T = DragAssistantFollowTick;
    using D = T::Decision;
    const SystemSettingsWindowState visible{{{0, 0}, {800, 600}}, true};
    const SystemSettingsWindowState covered{{{0, 0}, {800, 600}}, false};
    struct Case {
        std::string name;
        T::Situation situation;
        std::optional<SystemSettingsWindowState> state;
        D expected;
    };
    // The four flags of a situation are, in order: dismissed, panel exists, panel shown, Settings
    // seen before. The last one separates a window that has not appeared yet, where a shown panel
    // is hidden, from one that has gone, which ends in terminate. A covered window still counts as
    // seen, and hidePanel is set just when there is a shown panel to hide.
    const std::vector<Case> cases = {
        {"dismissed", {true, true, true, true}, std::nullopt, {}},
        {"no panel", {false, false, false, false}, visible, {.stopTimer = true}},
        {"not yet seen, absent, hidden", {false, true, false, false}, std::nullopt, {}},
        {"not yet seen, absent, shown at the fallback", {false, true, true, false}, std::nullopt,
         {.hidePanel = true}},
        {"seen, now gone", {false, true, true, true}, std::nullopt, {.terminate = true}},
        {"visible", {false, true, false, false}, visible,
         {.markSeen = true, .refreshPermissions = true, .positionAndShow = true}},
        {"covered while shown", {false, true, true, true}, covered, {.markSeen = true, .hidePanel = true}},
        {"covered while hidden", {false, true, false, false}, covered, {.markSeen = true}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Whole decisions are compared, so a flag that a row does not name must be unset.
        EXPECT_EQ(T::decide(row.situation, row.state), row.expected);
    }
}

}  // namespace
}  // namespace corvane
