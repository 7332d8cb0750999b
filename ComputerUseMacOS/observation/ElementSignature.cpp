/*
 * Hashes identity text with XXH3's 128-bit form, so comparing two elements compares two integers
 * instead of strings.
 */
#include "ComputerUseMacOS/observation/ElementSignature.hpp"

#include <xxhash.h>

namespace corvane {

ElementSignature ElementSignature::of(std::string_view identityText) {
    const XXH128_hash_t digest = XXH3_128bits(identityText.data(), identityText.size());
    return ElementSignature{digest.low64, digest.high64};
}

}  // namespace corvane
