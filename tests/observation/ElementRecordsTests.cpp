/*
 * Checks that the record container stays sorted by index and that a copy is independent of its
 * source. Entries are built with just an index and a signature, so a test can follow one record
 * through a change by its signature while the index shows its place. The expected orders are read
 * back by iterating, which makes iteration order part of what is checked.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ComputerUseMacOS/observation/ElementRecords.hpp"

namespace corvane {
namespace {

ElementSignature sig(std::string_view text) { return ElementSignature::of(text); }

ElementRecord record(int index, std::string_view signature = "") {
    return ElementRecord{index, AXElement{}, std::nullopt, {}, sig(signature)};
}

std::vector<int> indexes(const ElementRecords& records) {
    std::vector<int> out;
    for (const ElementRecord& r : records) out.push_back(r.index);
    return out;
}

TEST(ElementRecords, KeepsRecordsSortedByIndexWhateverOrderTheyCome) {
    ElementRecords records;
    records.append(record(2));
    records.append(record(5));
    records.append(record(3));  // out of walk order: inserted in place
    // An index below all the others has to land at the front, so the sorted order holds at both
    // ends.
    records.insertOrAssign(record(0));
    EXPECT_EQ(indexes(records), (std::vector<int>{0, 2, 3, 5}));
    EXPECT_EQ(records.find(4), nullptr);
    EXPECT_FALSE(records.contains(6));
    EXPECT_THROW(records.at(1), std::out_of_range);

    records.insertOrAssign(record(3, "new"));
    records.append(record(5, "again"));  // a repeated index replaces rather than duplicates
    EXPECT_EQ(records.size(), 4u);
    EXPECT_EQ(records.at(3).signature, sig("new"));
    EXPECT_EQ(records.at(5).signature, sig("again"));

    records.erase(2);
    // No record has index 7: erasing an absent index must leave the others alone and not throw.
    records.erase(7);
    EXPECT_EQ(indexes(records), (std::vector<int>{0, 3, 5}));
}

TEST(ElementRecords, ReindexingResortsAndKeepsEachRecordWithItsNewIndex) {
    ElementRecords records;
    // Each signature is the record's old index as text, so it still tells where the record came
    // from once the indexes change.
    for (int i = 0; i < 4; ++i) records.append(record(i, std::to_string(i)));
    // New index 2 is also the old index of a record that moves to 9, so the mapping must read old
    // indexes only. Sorted by new index, the old records come out as 3, 1, 0, 2.
    const std::map<int, int> carried = {{0, 7}, {1, 2}, {2, 9}, {3, 0}};
    records.reindex([&](int index) { return carried.at(index); });
    EXPECT_EQ(indexes(records), (std::vector<int>{0, 2, 7, 9}));
    EXPECT_EQ(records.at(7).signature, sig("0"));
    EXPECT_EQ(records.at(0).signature, sig("3"));
}

TEST(ElementRecords, ACopyIsUnchangedByEveryChangeToTheOther) {
    const auto filled = [] {
        ElementRecords records;
        for (int i : {1, 3, 5}) records.append(record(i, "kept"));
        return records;
    };
    // Signatures are compared as well as indexes, because reassigning record 3 or writing through
    // iteration leaves the order 1, 3, 5 as it was.
    const auto intact = [](const ElementRecords& records) {
        std::vector<ElementSignature> signatures;
        for (const ElementRecord& each : records) signatures.push_back(each.signature);
        return indexes(records) == std::vector<int>{1, 3, 5} &&
               signatures == std::vector<ElementSignature>(3, sig("kept"));
    };
    const std::vector<std::function<void(ElementRecords&)>> changes = {
        [](ElementRecords& r) { r.append(record(9, "changed")); },
        [](ElementRecords& r) { r.insertOrAssign(record(3, "changed")); },
        [](ElementRecords& r) { r.erase(1); },
        [](ElementRecords& r) { r.reindex([](int index) { return index * 10; }); },
        [](ElementRecords& r) { r.clear(); },
        [](ElementRecords& r) {
            // Writing through a mutable iterator is a change too, though no method that edits the
            // container is called.
            for (ElementRecord& each : r) each.signature = sig("changed");
        },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        ElementRecords original = filled();
        ElementRecords copy = original;
        changes[i](copy);
        EXPECT_TRUE(intact(original)) << i;
        // Proves that the change had an effect; otherwise a change that did nothing would pass the
        // check on the original.
        EXPECT_FALSE(intact(copy)) << i;
        ElementRecords changedFirst = filled();  // the other way round: a copy keeps what the original had
        const ElementRecords copiedFirst = changedFirst;
        changes[i](changedFirst);
        EXPECT_TRUE(intact(copiedFirst)) << i;
    }
}

}  // namespace
}  // namespace corvane
