#include <gtest/gtest.h>

#include <vector>

#include "ComputerUseMacOS/platform/simulated/RecentLog.hpp"

namespace corvane::simulated {
namespace {

TEST(RecentLog, KeepsTheLatestEntriesInOrderAndCountsThemAll) {
    RecentLog<int> log(3);
    EXPECT_TRUE(log.recent().empty());
    for (int i = 1; i <= 2; ++i) log.push(i);
    EXPECT_EQ(log.recent(), (std::vector<int>{1, 2}));
    for (int i = 3; i <= 7; ++i) log.push(i);
    EXPECT_EQ(log.recent(), (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(log.total(), 7u);
}

}  // namespace
}  // namespace corvane::simulated
