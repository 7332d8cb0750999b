#pragma once

#include "ComputerUseMacOS/platform/simulated/DesktopState.hpp"

namespace corvane::simulated {

/// How a control takes a value written to its AXValue, as the platform's own controls do: a slider keeps
/// numbers only, within AXMinValue...AXMaxValue and in the type it already holds (an integer slider rounds);
/// a check box keeps booleans (and 0 or 1, or 2 for a mixed state where it holds integers). Other elements
/// keep what they are given.
namespace ValueWrites {

/// The value the element keeps for `written` (changed in place), or kAXErrorIllegalArgument for a value it
/// refuses.
AXError accept(const SimElement& element, AXValue& written);

}  // namespace ValueWrites

}  // namespace corvane::simulated
