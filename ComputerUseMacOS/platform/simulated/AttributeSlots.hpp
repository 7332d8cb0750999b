#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

    /// The slots of `names`, in their order; `classify` is asked only for a list not among the recent ones.
    const std::vector<Resolved>& resolve(const std::vector<std::string>& names,
                                         const std::function<uint8_t(std::string_view)>& classify) {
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
    size_t nextRecent_ = 0;
};

}  // namespace corvane::simulated
