#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ComputerUseMacOSCore/observation/SnapshotRenderHeuristics.hpp"

namespace corvane {

/// The role word of each line ("AXTextField" gives "text field"), worked out once per distinct role and role
/// description rather than on every line: a window shows a few roles many times, and the word's splitting and
/// lower-casing cost more than the rest of the line. A word depends on nothing else, so a table may serve any
/// number of observations; words stay at their addresses for the table's life.
class RoleWords {
public:
    std::string_view of(const SnapshotRenderNode& node) {
        // The word depends on the role and the role description only; the role's length keeps the key exact.
        key_.clear();
        const auto roleSize = static_cast<uint32_t>(node.role.size());
        key_.append(reinterpret_cast<const char*>(&roleSize), sizeof roleSize);
        key_ += node.role;
        if (node.roleDescription) key_ += *node.roleDescription;
        auto found = words_.find(key_);
        if (found == words_.end()) found = words_.emplace(key_, SnapshotRenderHeuristics::roleText(node)).first;
        return found->second;
    }

private:
    std::string key_;
    std::unordered_map<std::string, std::string> words_;
};

}  // namespace corvane
