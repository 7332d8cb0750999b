#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace corvane {

/// An element's action names as its records keep them: one list that never changes, shared by every record that
/// saw the same names (the walk hands the same list to the records of an element from one observation to the
/// next while its names stay the same), so keeping them costs a record no allocation. Empty costs nothing.
class ActionNames {
public:
    ActionNames() = default;
    explicit ActionNames(std::vector<std::string> names)
        : names_(names.empty() ? nullptr : std::make_shared<const std::vector<std::string>>(std::move(names))) {}
    ActionNames(std::initializer_list<std::string> names) : ActionNames(std::vector<std::string>(names)) {}

    const std::vector<std::string>& list() const {
        static const std::vector<std::string> none;
        return names_ ? *names_ : none;
    }
    std::vector<std::string>::const_iterator begin() const { return list().begin(); }
    std::vector<std::string>::const_iterator end() const { return list().end(); }
    size_t size() const { return list().size(); }
    bool empty() const { return list().empty(); }
    /// Whether this is the very list `other` holds, not merely an equal one.
    bool shares(const ActionNames& other) const { return names_ == other.names_; }

    friend bool operator==(const ActionNames& a, const ActionNames& b) { return a.list() == b.list(); }
    friend bool operator==(const ActionNames& a, const std::vector<std::string>& b) { return a.list() == b; }
    friend std::ostream& operator<<(std::ostream& out, const ActionNames& names) {
        out << '[';
        for (size_t i = 0; i < names.size(); ++i) out << (i ? ", " : "") << names.list()[i];
        return out << ']';
    }

private:
    std::shared_ptr<const std::vector<std::string>> names_;
};

}  // namespace corvane
