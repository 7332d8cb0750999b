#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

#include "ComputerUseMacOS/observation/ElementRecord.hpp"

namespace corvane {

/// The records of one snapshot by index, in one buffer sorted by index. A walk appends records in increasing
/// index order, so filling it costs no search and one allocation per growth rather than one per record. Copies
/// share the buffer until one of them changes (a snapshot and the cache's copy of it hold the same records), so
/// a copy costs nothing and a change to a shared buffer copies it first.
class ElementRecords {
public:
    using const_iterator = std::vector<ElementRecord>::const_iterator;
    using iterator = std::vector<ElementRecord>::iterator;

    /// The record with that index, or nullptr.
    const ElementRecord* find(int index) const {
        const auto found = lowerBound(index);
        return found != view().end() && found->index == index ? &*found : nullptr;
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
        std::vector<ElementRecord>& records = own();
        if (!records.empty() && record.index <= records.back().index) {
            insertOrAssign(std::move(record));
            return;
        }
        records.push_back(std::move(record));
    }
    /// Adds the record, replacing one with the same index.
    void insertOrAssign(ElementRecord record) {
        std::vector<ElementRecord>& records = own();
        const auto at = records.begin() + (lowerBound(record.index) - records.cbegin());
        if (at != records.end() && at->index == record.index) *at = std::move(record);
        else records.insert(at, std::move(record));
    }
    void erase(int index) {
        std::vector<ElementRecord>& records = own();
        const auto found = lowerBound(index);
        if (found != records.cend() && found->index == index) records.erase(found);
    }
    /// Gives every record the index `newIndex(oldIndex)` answers; the new indexes must be distinct.
    template <typename NewIndex>
    void reindex(NewIndex&& newIndex) {
        std::vector<ElementRecord>& records = own();
        for (ElementRecord& record : records) record.index = newIndex(record.index);
        std::sort(records.begin(), records.end(),
                  [](const ElementRecord& a, const ElementRecord& b) { return a.index < b.index; });
    }

    void reserve(size_t count) { own().reserve(count); }
    void clear() { records_.reset(); }
    size_t size() const { return view().size(); }
    bool empty() const { return view().empty(); }
    const_iterator begin() const { return view().begin(); }
    const_iterator end() const { return view().end(); }
    iterator begin() { return own().begin(); }
    iterator end() { return own().end(); }

private:
    const std::vector<ElementRecord>& view() const {
        static const std::vector<ElementRecord> none;
        return records_ ? *records_ : none;
    }
    /// The buffer, this object's alone. Only a copy still holding the buffer counts in `use_count`, and a copy
    /// that lets go never touches it again, so a count of one means no one else can be reading it.
    std::vector<ElementRecord>& own() {
        if (!records_) records_ = std::make_shared<std::vector<ElementRecord>>();
        else if (records_.use_count() > 1) records_ = std::make_shared<std::vector<ElementRecord>>(*records_);
        return *records_;
    }
    const_iterator lowerBound(int index) const {
        return std::lower_bound(view().begin(), view().end(), index,
                                [](const ElementRecord& r, int i) { return r.index < i; });
    }

    std::shared_ptr<std::vector<ElementRecord>> records_;
};

}  // namespace corvane
