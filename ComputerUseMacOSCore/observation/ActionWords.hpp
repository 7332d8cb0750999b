#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane {

/// The readable form of each action name ("AXIncrement" gives "increment"), worked out once per distinct name
/// rather than on every line: a window of sliders names the same two actions on every line, and splitting and
/// lower-casing a name costs more than writing it. Words stay at their addresses for the table's life.
class ActionWords {
public:
    /// `readable` makes the word of a name not seen before.
    template <typename Readable>
    std::string_view of(std::string_view action, Readable&& readable) {
        key_.assign(action);
        auto found = words_.find(key_);
        if (found == words_.end()) found = words_.emplace(key_, readable(action)).first;
        return found->second;
    }

private:
    std::string key_;
    std::unordered_map<std::string, std::string> words_;
};

}  // namespace corvane
