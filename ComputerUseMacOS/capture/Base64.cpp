/*
 * Encodes bytes as Base64 by cutting each three bytes into four 6-bit indexes into the alphabet,
 * with a separate step for one or two leftover bytes.
 */
#include "ComputerUseMacOS/capture/Base64.hpp"

namespace corvane {

std::string base64Encoded(std::span<const uint8_t> bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The length rounds up to whole groups, and prefilling with padding lets the tail write only
    // characters that carry data: 4 bytes give 8 characters, the last two left as "=".
    std::string text((bytes.size() + 2) / 3 * 4, '=');
    char* out = text.data();
    const uint8_t* in = bytes.data();
    size_t remaining = bytes.size();
    for (; remaining >= 3; remaining -= 3, in += 3, out += 4) {
        const uint32_t group = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
        out[0] = alphabet[group >> 18];
        out[1] = alphabet[(group >> 12) & 63];
        out[2] = alphabet[(group >> 6) & 63];
        out[3] = alphabet[group & 63];
    }
    if (remaining > 0) {
        const uint32_t group = (uint32_t{in[0]} << 16) | (remaining == 2 ? uint32_t{in[1]} << 8 : 0);
        out[0] = alphabet[group >> 18];
        out[1] = alphabet[(group >> 12) & 63];
        if (remaining == 2) out[2] = alphabet[(group >> 6) & 63];
    }
    return text;
}

}  // namespace corvane
