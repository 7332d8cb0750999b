/*
 * Decides what a slider or check box keeps when a value is written to its AXValue. The value
 * already held selects the rule and the type in which the new one is stored. The caller's value is
 * rewritten only on success, so a refused write leaves it as it came, and the element itself is
 * not changed here.
 */
#include "ComputerUseMacOS/platform/simulated/ValueWrites.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace corvane::simulated {
namespace {

std::optional<double> number(const AXValue& value) {
    if (const auto* integer = value.get<int64_t>()) return static_cast<double>(*integer);
    if (const auto* floating = value.get<double>()) return *floating;
    return std::nullopt;
}

double bound(const SimElement& element, const char* attribute, double fallback) {
    const StoredValue* stored = element.attribute(attribute);
    const std::optional<double> value = stored ? number(stored->value) : std::nullopt;
    // A missing, non-numeric or NaN limit counts as no limit, which also keeps NaN out of
    // std::clamp.
    return value && !std::isnan(*value) ? *value : fallback;
}

AXError acceptSlider(const SimElement& slider, const AXValue& current, AXValue& written) {
    const std::optional<double> requested = number(written);
    if (!requested || std::isnan(*requested)) return AXError::illegalArgument;
    const double low = bound(slider, "AXMinValue", -std::numeric_limits<double>::infinity());
    const double high = bound(slider, "AXMaxValue", std::numeric_limits<double>::infinity());
    // The limits are sorted because std::clamp needs low <= high: with limits 10 and 0, a request
    // of 12 is kept as 10.
    const double kept = std::clamp(*requested, std::min(low, high), std::max(low, high));
    if (current.is<int64_t>()) {
        // 2^63 is a power of two, so the comparison with it is exact.
        const double rounded = std::round(kept);
        // Casting infinity or 2^63 to int64_t would be undefined; -2^63 is refused as well.
        if (!(std::fabs(rounded) < std::ldexp(1.0, 63))) return AXError::illegalArgument;
        written = static_cast<int64_t>(rounded);
    } else {
        if (!std::isfinite(kept)) return AXError::illegalArgument;
        written = kept;
    }
    return AXError::success;
}

AXError acceptCheckBox(const AXValue& current, AXValue& written) {
    const auto* flag = written.get<bool>();
    const auto* state = written.get<int64_t>();
    if (current.is<bool>()) {
        if (flag) return AXError::success;
        // A boolean check box stores 1 as true and refuses 2, which it has no way to hold.
        if (state && (*state == 0 || *state == 1)) {
            written = *state == 1;
            return AXError::success;
        }
        return AXError::illegalArgument;
    }
    if (flag) {
        written = int64_t{*flag ? 1 : 0};
        return AXError::success;
    }
    return state && *state >= 0 && *state <= 2 ? AXError::success : AXError::illegalArgument;
}

}  // namespace

AXError ValueWrites::accept(const SimElement& element, AXValue& written) {
    const StoredValue* stored = element.attribute("AXValue");
    if (!stored) return AXError::success;
    const AXValue& current = stored->value;
    // A slider whose held value is not a number falls through and takes the write unchecked.
    if (element.hasRole("AXSlider") && number(current)) return acceptSlider(element, current, written);
    if (element.hasRole("AXCheckBox") && (current.is<bool>() || current.is<int64_t>()))
        return acceptCheckBox(current, written);
    return AXError::success;
}

}  // namespace corvane::simulated
