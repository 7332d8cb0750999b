#pragma once

#include <vector>

#include "ComputerUseMacOSVocabulary/Geometry.hpp"

namespace corvane {

/// Whether the occluders together leave nothing of `rect` uncovered. False with no occluders.
bool isWindowFullyCovered(const CGRect& rect, const std::vector<CGRect>& occluders);

}  // namespace corvane
