#pragma once

#include <cstdint>

namespace corvane {

/// A modifier key of a chord or a click: its virtual key code and its event flag.
struct KeyModifier {
    uint16_t keyCode = 0;
    uint64_t flag = 0;  ///< a kCGEventFlagMask* bit

    friend bool operator==(const KeyModifier&, const KeyModifier&) = default;
};

}  // namespace corvane
