/*
 * Checks how elements keep their index from one observation to the next, and how the index at the
 * start of a printed line is replaced. The assign tests pass the current keys, the previous key
 * and index pairs and the previous counter, then compare the new indexes and the next unused one.
 * The renumber tests rewrite a line in place through a callback that maps old to new.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "ComputerUseMacOSCore/observation/StableElementIndexes.hpp"

namespace corvane {
namespace {

using Pairs = std::vector<std::pair<std::string, int>>;

/// Every key in one bucket: the lookup must tell keys apart by comparing them.
struct SameHash {
    size_t operator()(const std::string&) const { return 0; }
};

TEST(StableElementIndexesAssign, CarriesIndexesOverAndGivesFreshOnes) {
    struct Case {
        const char* what;
        std::vector<std::string> current;
        Pairs previous;
        int previousNext;
        std::vector<int> indexes;
        int next;
    };
    // Fresh indexes start at the larger of the previous counter and the highest previous index
    // plus one. With a = 0, b = 1, c = 7 and counter 5 that is 8, so x, a, y become 8, 0, 9 and
    // the next is 10. A previous index is given out once: the second "a" of a repeated pair gets a
    // fresh one.
    const std::vector<Case> cases = {
        {"first observation", {"a", "b", "c"}, {}, 0, {0, 1, 2}, 3},
        {"inserted first child", {"w", "new", "a", "b"}, {{"w", 0}, {"a", 1}, {"b", 2}}, 3, {0, 3, 1, 2}, 4},
        {"fresh above the largest previous index", {"x", "a", "y"}, {{"a", 0}, {"b", 1}, {"c", 7}}, 5,
         {8, 0, 9}, 10},
        {"fresh from the previous counter", {"d", "a"}, {{"a", 3}}, 12, {12, 3}, 13},
        {"same element twice", {"a", "a"}, {{"a", 0}}, 1, {0, 1}, 2},
        {"first previous pair wins", {"a"}, {{"a", 4}, {"a", 2}}, 5, {4}, 5},
        {"a vanished element's index is not reused", {"c"}, {{"a", 0}, {"b", 1}}, 2, {2}, 3},
        {"indexes far above the element count", {"b", "a", "a", "z"}, {{"a", 5000000}, {"b", 4999999}}, 5000001,
         {4999999, 5000000, 5000001, 5000002}, 5000003},
        {"several previous keys", {"k9", "k1", "k5", "k3"}, {{"k1", 1}, {"k3", 3}, {"k5", 5}, {"k7", 7}}, 8,
         {8, 1, 5, 3}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = StableElementIndexes::assign(c.current, c.previous, c.previousNext);
        EXPECT_EQ(result.indexes, c.indexes);
        EXPECT_EQ(result.nextFreshIndex, c.next);
        // The same tables must come out when all keys collide, so the result may not depend on how
        // keys spread over buckets.
        const auto colliding = StableElementIndexes::assign<std::string, SameHash>(c.current, c.previous, c.previousNext);
        EXPECT_EQ(colliding.indexes, c.indexes);
        EXPECT_EQ(colliding.nextFreshIndex, c.next);
    }
}

TEST(StableElementIndexesRenumber, ReplacesOnlyALeadingIndexFollowedBySpaceOrEnd) {
    const std::unordered_map<int, int> map = {{12, 40}, {0, 7}};
    struct Case {
        const char* line;
        const char* expected;
    };
    // Tabs before the number are kept. A number followed by a letter, one too large for an int, or
    // one that comes after other text leaves the line untouched.
    const std::vector<Case> cases = {
        {"\t\t12 button OK", "\t\t40 button OK"},
        {"12", "40"},
        {"\t\t12a", "\t\t12a"},
        {"\t0", "\t7"},
        {"\t13 text", "\t13 text"},
        {"\t... 12 more not shown (snapshot limit)", "\t... 12 more not shown (snapshot limit)"},
        {"99999999999999999999999 x", "99999999999999999999999 x"},
        {"", ""},
        {"\t\t", "\t\t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        // Returning -1 means there is no new index; the "13" row relies on it to keep its line.
        StableElementIndexes::renumberInPlace(line, [&](int old) {
            const auto found = map.find(old);
            return found == map.end() ? -1 : found->second;
        });
        EXPECT_EQ(line, c.expected);
    }
}

}  // namespace
}  // namespace corvane
