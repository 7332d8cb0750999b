#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace corvane {

/// Element indexes that survive re-observation: an element seen before keeps its index, a new one gets an
/// index above every index this window has used.
struct StableElementIndexes {
    struct Assignment {
        std::vector<int> indexes;  ///< one per current key, in the same order
        int nextFreshIndex = 0;    ///< the lowest index not given yet
    };

    /// `current`: keys in walk order; `previous`: (key, index) pairs of the last observation (the first pair
    /// wins for a repeated key); `previousNextFreshIndex`: that observation's fresh counter. A previous index
    /// goes to the first current key that has it; every other key gets the next fresh index, in walk order.
    template <typename Key, typename Hash = std::hash<Key>>
    static Assignment assign(const std::vector<Key>& current, const std::vector<std::pair<Key, int>>& previous,
                             int previousNextFreshIndex) {
        std::unordered_map<Key, int, Hash> lookup;
        lookup.reserve(previous.size());
        int largest = -1;
        for (const auto& [key, index] : previous) {
            lookup.emplace(key, index);
            largest = std::max(largest, index);
        }
        Assignment result;
        result.indexes.assign(current.size(), -1);
        std::unordered_set<int> taken;
        taken.reserve(current.size());
        for (size_t i = 0; i < current.size(); ++i) {
            auto found = lookup.find(current[i]);
            if (found != lookup.end() && taken.insert(found->second).second) result.indexes[i] = found->second;
        }
        int counter = std::max(previousNextFreshIndex, largest + 1);
        for (int& index : result.indexes) {
            if (index < 0) index = counter++;
        }
        result.nextFreshIndex = counter;
        return result;
    }

    /// The line with its leading index (after the indentation tabs) replaced through `indexes`. Lines whose
    /// index is not followed by a space or the end, that overflows, or that the map lacks stay unchanged.
    static std::string renumber(std::string_view line, const std::unordered_map<int, int>& indexes);
};

}  // namespace corvane
