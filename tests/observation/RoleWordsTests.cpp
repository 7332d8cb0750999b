#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComputerUseMacOS/observation/RoleWords.hpp"

namespace corvane {
namespace {

// The table must tell apart every role and description pair that gives a different word, in whatever order
// the pairs come, and give each pair the word worked out from scratch.
TEST(RoleWords, GivesTheWordOfEachRoleAndDescriptionPair) {
    struct Case {
        std::string_view role;
        std::optional<std::string_view> description;
    };
    const std::vector<Case> cases = {
        {"AXTextField", std::nullopt}, {"AXTextField", "search field"}, {"AXTextField", ""},
        {"AXWebArea", std::nullopt},   {"AXWebArea", "Page\ncontent"},  {"AXGroup", "Toolbar"},
        {"AXMenuBarItem", "menu"},     {"AXButton", "Button"},          {"AXButtonSearch", std::nullopt},
        {"AXButton", "Search"},        {"Custom", std::nullopt},         {"AXTextField", std::nullopt},
    };
    RoleWords words;
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SnapshotRenderNode node;
            node.role = c.role;
            node.roleDescription = c.description;
            EXPECT_EQ(words.of(node), SnapshotRenderHeuristics::roleText(node))
                << c.role << " / " << c.description.value_or("(none)");
        }
    }
}

}  // namespace
}  // namespace corvane
