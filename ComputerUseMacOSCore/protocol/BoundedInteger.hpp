#pragma once

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>

namespace corvane {

/// The double truncated toward zero and converted exactly to `Integer`; none when the input is not finite or
/// the truncated value lies outside the type's range (2.9 → 2, -2.9 → -2, 2^63 → none for int64_t).
template <std::integral Integer>
std::optional<Integer> boundedInteger(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double truncated = std::trunc(value);
    // Both bounds are powers of two, so they are exact doubles and the comparison is exact.
    constexpr int digits = std::numeric_limits<Integer>::digits;
    const double upperExclusive = std::ldexp(1.0, digits);
    const double lowerInclusive = std::numeric_limits<Integer>::is_signed ? -upperExclusive : 0.0;
    if (!(truncated >= lowerInclusive && truncated < upperExclusive)) return std::nullopt;
    return static_cast<Integer>(truncated);
}

}  // namespace corvane
