#pragma once

#include <cstdint>
#include <vector>

#include "ComputerUseMacOSCore/input/KeyModifier.hpp"

namespace corvane {

/// A chord such as "cmd+shift+t": the key's virtual key code and the modifiers in the order written, each
/// at most once.
struct ParsedKey {
    uint16_t keyCode = 0;
    std::vector<KeyModifier> modifiers;

    friend bool operator==(const ParsedKey&, const ParsedKey&) = default;
};

}  // namespace corvane
