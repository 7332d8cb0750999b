#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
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
        // An open-addressing table of positions in `previous`, sized to a power of two at most half full: one
        // allocation instead of one per key, as every observation of a window runs this over all its elements.
        size_t capacity = 16;
        while (capacity < previous.size() * 2) capacity *= 2;
        const size_t mask = capacity - 1;
        std::vector<int> slots(capacity, -1);
        int largest = -1;
        for (size_t i = 0; i < previous.size(); ++i) {
            largest = std::max(largest, previous[i].second);
            size_t at = Hash{}(previous[i].first) & mask;
            for (; slots[at] >= 0; at = (at + 1) & mask) {
                if (previous[static_cast<size_t>(slots[at])].first == previous[i].first) break;
            }
            if (slots[at] < 0) slots[at] = static_cast<int>(i);
        }
        const auto lookup = [&](const Key& key) -> int {
            for (size_t at = Hash{}(key) & mask; slots[at] >= 0; at = (at + 1) & mask) {
                const auto& [candidate, index] = previous[static_cast<size_t>(slots[at])];
                if (candidate == key) return index;
            }
            return -1;
        };
        Assignment result;
        result.indexes.assign(current.size(), -1);
        // Previous indexes are small and dense in practice; a far larger one (none but a hand-made history)
        // is tracked in a set rather than a flag per possible index.
        const bool dense = largest < static_cast<int>(4 * (current.size() + previous.size()) + 1024);
        std::vector<char> takenFlags(dense ? static_cast<size_t>(largest + 1) : 0, 0);
        std::unordered_set<int> takenSet;
        const auto take = [&](int index) -> bool {
            if (!dense) return takenSet.insert(index).second;
            char& flag = takenFlags[static_cast<size_t>(index)];
            if (flag) return false;
            flag = 1;
            return true;
        };
        for (size_t i = 0; i < current.size(); ++i) {
            const int index = lookup(current[i]);
            if (index >= 0 && take(index)) result.indexes[i] = index;
        }
        int counter = std::max(previousNextFreshIndex, largest + 1);
        for (int& index : result.indexes) {
            if (index < 0) index = counter++;
        }
        result.nextFreshIndex = counter;
        return result;
    }

    /// Replaces the line's leading index (after the indentation tabs) in place with `newIndex(old)`, which answers
    /// a negative number for an index to keep. Lines whose index is not followed by a space or the end, or that
    /// overflows, stay unchanged; a line whose index does not change is not rewritten.
    template <typename NewIndex>
    static void renumberInPlace(std::string& line, NewIndex&& newIndex) {
        const std::optional<LeadingIndex> leading = leadingIndex(line);
        if (!leading) return;
        const int replacement = newIndex(leading->value);
        if (replacement < 0 || replacement == leading->value) return;
        line.replace(leading->begin, leading->end - leading->begin, std::to_string(replacement));
    }

private:
    struct LeadingIndex {
        size_t begin = 0;
        size_t end = 0;
        int value = 0;
    };
    /// The leading index of `line` (after the indentation tabs) and where it lies, for a line that has one
    /// followed by a space or the end and small enough for an int.
    static std::optional<LeadingIndex> leadingIndex(std::string_view line);
};

}  // namespace corvane
