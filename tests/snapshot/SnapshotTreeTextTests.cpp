/*
 * Pins the exact text built around ready-made tree lines: a header, the tree between blank lines,
 * and a closing sentence on focus.
 */
#include <gtest/gtest.h>

#include "ComputerUseMacOS/observation/SnapshotTreeText.hpp"

namespace corvane {
namespace {

TEST(SnapshotTreeText, WholeWindowWithFocusedElement) {
    const AppDescriptor app{"Notes", "com.example.Notes", 42, {}};
    // The line break in the title becomes a space, because the header must keep one line for each
    // fact.
    EXPECT_EQ(renderTreeText(app, "Draft\nTwo", std::nullopt, {"0 window Draft", "\t1 text field, value: hi"},
                             std::string("1 text field, value: hi")),
              "App=com.example.Notes (pid 42)\n"
              "Window: \"Draft Two\", App: Notes.\n"
              "\n"
              "0 window Draft\n"
              "\t1 text field, value: hi\n"
              "\n"
              "The focused UI element is 1 text field, value: hi.");
}

TEST(SnapshotTreeText, SubtreeOfAnApplicationWithoutBundleIdentifier) {
    const AppDescriptor app{"My App", std::nullopt, 7, {}};
    EXPECT_EQ(renderTreeText(app, "Main", 5, {"5 group"}, std::nullopt),
              "App=My_App (pid 7)\n"
              "Window: \"Main\", App: My App.\n"
              "Showing element 5 and its descendants.\n"
              "\n"
              "5 group\n"
              "\n"
              "No UI element inside this one is focused.");
    // With no tree lines three newlines remain: one ends the Window line, and the other two are
    // the blank lines around the tree.
    EXPECT_TRUE(renderTreeText(app, "Main", std::nullopt, {}, std::nullopt)
                    .ends_with("\n\n\nNo UI element is currently focused."));
}

}  // namespace
}  // namespace corvane
