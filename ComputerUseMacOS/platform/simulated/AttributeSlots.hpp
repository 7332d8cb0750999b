#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ComputerUseMacOS/platform/Accessibility.hpp"

namespace corvane::simulated {

/// Small numbers for the attribute names batched reads ask, so that a batch finds an element's stored
/// attributes by index instead of by name. A batch's names are resolved once and remembered with the few
/// lists asked most recently (a walk asks every element the same list, and row frames with a short one).
class AttributeSlots {
public:
    /// One name of a batch: its slot, and what the caller's `classify` made of the name.
    struct Resolved {
        uint32_t slot = 0;
        uint8_t kind = 0;
    };
    /// What a caller makes of a name; a plain function, as it is handed over on every batch.
    using Classify = uint8_t (*)(std::string_view);

    /// AXRole always has this slot, so that an element's role is found by index.
    static constexpr uint32_t roleSlot = 0;

    AttributeSlots() { slotOf("AXRole"); }

    /// One name asked on its own, remembered until another is asked (a walk asks every element whether the same
    /// attribute is settable).
    Resolved resolve(const std::string& name, Classify classify) {
        if (!single_ || single_->first != name) single_.emplace(name, Resolved{slotOf(name), classify(name)});
        return single_->second;
    }

    /// The slots of `names`, in their order; `classify` is asked only for a list not among the recent ones.
    const std::vector<Resolved>& resolve(const std::vector<std::string>& names, Classify classify) {
        for (const List& list : recent_) {
            if (list.names == names) return list.resolved;
        }
        List& list = recent_[nextRecent_];
        nextRecent_ = (nextRecent_ + 1) % recent_.size();
        list.names = names;
        list.resolved.clear();
        for (const std::string& name : names) list.resolved.push_back({slotOf(name), classify(name)});
        return list.resolved;
    }

    /// The same for a fixed list, found by its id among the lists resolved before.
    const std::vector<Resolved>& resolve(const AttributeList& list, Classify classify) {
        for (const auto& [id, resolved] : byList_) {
            if (id == list.id()) return resolved;
        }
        // Fixed lists are few (the walk has one); the bound only guards against a caller making many.
        if (byList_.size() == 16) byList_.erase(byList_.begin());
        std::vector<Resolved>& resolved = byList_.emplace_back(list.id(), std::vector<Resolved>{}).second;
        for (const std::string& name : list.names()) resolved.push_back({slotOf(name), classify(name)});
        return resolved;
    }

    /// The slot of a name that has one; false otherwise.
    bool find(std::string_view name, uint32_t& slot) const {
        auto found = slots_.find(name);
        if (found == slots_.end()) return false;
        slot = found->second;
        return true;
    }

    /// How many names have a slot; slots run from 0 to size() - 1 and never change.
    size_t size() const { return slots_.size(); }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };

    uint32_t slotOf(const std::string& name) {
        return slots_.try_emplace(name, static_cast<uint32_t>(slots_.size())).first->second;
    }

    std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> slots_;
    struct List {
        std::vector<std::string> names;
        std::vector<Resolved> resolved;
    };
    std::array<List, 4> recent_;
    std::optional<std::pair<std::string, Resolved>> single_;
    size_t nextRecent_ = 0;
    std::deque<std::pair<uint64_t, std::vector<Resolved>>> byList_;  ///< a deque, so answers handed out stay put
};

}  // namespace corvane::simulated
