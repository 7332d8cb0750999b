#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ComputerUseMacOS/apps/AppDescriptor.hpp"

namespace corvane {

/// The full tree text of a snapshot: the application and window header (with a "Showing element" line for a
/// subtree, `rootIndex`), an empty line, the walk's lines, an empty line, and the focused element's line
/// (`focused`, without indentation) or the sentence saying that nothing is focused.
std::string renderTreeText(const AppDescriptor& app, const std::string& title, std::optional<int> rootIndex,
                           const std::vector<std::string>& lines, const std::optional<std::string>& focused);

}  // namespace corvane
