#include <gtest/gtest.h>

#include "ComputerUseMacOSCore/input/KeyboardInputSafety.hpp"

namespace corvane {
namespace {

TEST(KeyboardInputSafety, SelectAllShortcut) {
    const struct {
        const char* key;
        bool selectsAll;
    } cases[] = {
        {"cmd+a", true},   {"Cmd-A", true},    {"cmd + a", true},    {"COMMAND+A", true}, {"ctrl+cmdorctrl+a", true},
        {"meta--a", true}, {"cmd+shift+a", true}, {"ctrl+a", false}, {"cmd+a+b", false}, {"a", false},
        {"cmd", false},    {"cmd+", false},    {"", false},          {"shift+a", false},  {"super+a", false},
        // what the key grammar refuses selects nothing either
        {"cmd+x+a", false}, {"cmd+cmd+a", false}, {"cmd+command+a", false}, {"foo+cmd+a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyboardInputSafety::isSelectAllShortcut(c.key), c.selectsAll) << c.key;
}

TEST(KeyboardInputSafety, FocusFailureNamesTheRestore) {
    using Failure = KeyboardInputSafety::FocusFailure;
    // The first argument decides whether there is a failure at all; the second only selects which
    // one is named.
    EXPECT_EQ(KeyboardInputSafety::syntheticInputFocusFailure(true, true), std::nullopt);
    EXPECT_EQ(KeyboardInputSafety::syntheticInputFocusFailure(false, true), Failure::targetNotFocusedAfterRestore);
    EXPECT_EQ(KeyboardInputSafety::syntheticInputFocusFailure(false, false), Failure::targetNotFocused);
}

}  // namespace
}  // namespace corvane
