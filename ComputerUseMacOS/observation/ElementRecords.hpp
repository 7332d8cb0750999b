#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "ComputerUseMacOS/observation/ElementRecord.hpp"

namespace corvane {

/// The records of one snapshot by index, in one buffer sorted by index. A walk appends records in increasing
/// index order, so filling it costs no search and one allocation per growth rather than one per record, and a
/// copy is one allocation plus the records' own.
class ElementRecords {
public:
    using const_iterator = std::vector<ElementRecord>::const_iterator;
    using iterator = std::vector<ElementRecord>::iterator;

    /// The record with that index, or nullptr.
    const ElementRecord* find(int index) const {
        const auto found = lowerBound(index);
        return found != records_.end() && found->index == index ? &*found : nullptr;
    }
    bool contains(int index) const { return find(index) != nullptr; }
    size_t count(int index) const { return contains(index) ? 1 : 0; }
    /// The record with that index; throws std::out_of_range when there is none.
    const ElementRecord& at(int index) const {
        if (const ElementRecord* found = find(index)) return *found;
        throw std::out_of_range("no element record with that index");
    }

    /// Adds a record whose index is above every stored one, as a walk produces them.
    void append(ElementRecord record) {
        if (!records_.empty() && record.index <= records_.back().index) {
            insertOrAssign(std::move(record));
            return;
        }
        records_.push_back(std::move(record));
    }
    /// Adds the record, replacing one with the same index.
    void insertOrAssign(ElementRecord record) {
        const auto at = records_.begin() + (lowerBound(record.index) - records_.cbegin());
        if (at != records_.end() && at->index == record.index) *at = std::move(record);
        else records_.insert(at, std::move(record));
    }
    void erase(int index) {
        const auto found = lowerBound(index);
        if (found != records_.end() && found->index == index) records_.erase(found);
    }
    /// Gives every record the index `newIndex(oldIndex)` answers; the new indexes must be distinct.
    template <typename NewIndex>
    void reindex(NewIndex&& newIndex) {
        for (ElementRecord& record : records_) record.index = newIndex(record.index);
        std::sort(records_.begin(), records_.end(),
                  [](const ElementRecord& a, const ElementRecord& b) { return a.index < b.index; });
    }

    void reserve(size_t count) { records_.reserve(count); }
    void clear() { records_.clear(); }
    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    const_iterator begin() const { return records_.begin(); }
    const_iterator end() const { return records_.end(); }
    iterator begin() { return records_.begin(); }
    iterator end() { return records_.end(); }

private:
    const_iterator lowerBound(int index) const {
        return std::lower_bound(records_.begin(), records_.end(), index,
                                [](const ElementRecord& r, int i) { return r.index < i; });
    }

    std::vector<ElementRecord> records_;
};

}  // namespace corvane
