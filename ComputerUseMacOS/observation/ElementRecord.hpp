#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ComputerUseMacOS/observation/ActionNames.hpp"
#include "ComputerUseMacOS/observation/ElementSignature.hpp"
#include "ComputerUseMacOSVocabulary/AXTypes.hpp"

namespace corvane {

/// One line of tree text, kept so that an action can find its element again by index.
struct ElementRecord {
    int index = 0;
    AXElement element;
    std::optional<CGRect> localFrame;  ///< relative to the window bounds' minimum x and y; absent when unreadable
    ActionNames actions;               ///< every action name of the element
    ElementSignature signature;
};

}  // namespace corvane
