#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ComputerUseMacOSVocabulary/AXTypes.hpp"

namespace corvane {

/// One line of tree text, kept so that an action can find its element again by index.
struct ElementRecord {
    int index = 0;
    AXElement element;
    std::optional<CGRect> localFrame;  ///< relative to the window bounds' minimum x and y; absent when unreadable
    std::vector<std::string> actions;  ///< every action name of the element
    /// Role, role description, title, label, link text, URL and the listed actions joined with ",", the seven
    /// joined with U+001F: what identifies the element regardless of its value, traits and frame.
    std::string signature;
};

}  // namespace corvane
