#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

namespace corvane {

/// What identifies an element regardless of its value, traits and frame: a 128-bit digest of its identity text
/// (role, role description, title, label, link text, URL and the listed actions joined with ",", the seven joined
/// with U+001F). Records keep the digest rather than the text, so a walk allocates nothing for it; two texts that
/// differ give the same digest with a chance of about 2^-128.
struct ElementSignature {
    uint64_t low = 0;
    uint64_t high = 0;

    static ElementSignature of(std::string_view identityText);

    friend bool operator==(const ElementSignature&, const ElementSignature&) = default;
    friend std::ostream& operator<<(std::ostream& out, const ElementSignature& signature) {
        return out << std::hex << signature.high << ':' << signature.low << std::dec;
    }
};

}  // namespace corvane
