/*
 * Reads typed values out of a request's parameter map. The readers look a key up, take the payload
 * of the expected type and, for integers, pass the double through boundedInteger. The required
 * readers throw when nothing usable is there, while the payload readers return none and leave the
 * decision to the caller.
 */
#include "ComputerUseMacOS/protocol/ParameterReaders.hpp"

#include <cmath>

#include "ComputerUseMacOSCore/protocol/BoundedInteger.hpp"

namespace corvane {
namespace {

const JSONValue* lookUp(const Params& params, std::string_view key) {
    auto it = params.find(key);
    return it == params.end() ? nullptr : &it->second;
}

[[noreturn]] void invalidArgument(std::string message) {
    throw ProviderError::coded("invalid_argument", std::move(message));
}

// These helpers never return, which is why the readers can dereference a value straight after the
// check that calls them.
[[noreturn]] void missing(std::string_view key) { invalidArgument("missing " + std::string(key)); }
[[noreturn]] void outOfRange(std::string_view key) { invalidArgument(std::string(key) + " is out of range"); }

/// A present `number` that is not negative, truncated into `Integer`; anything else present fails.
template <typename Integer>
std::optional<Integer> requestedWindowNumber(const Params& params, std::string_view key) {
    const JSONValue* value = lookUp(params, key);
    if (!value) return std::nullopt;
    const double* number = value->asNumber();
    // A present value of another type, null included, is reported as out of range, not as absent.
    // The sign is tested before truncation, so -0.5 is refused and does not become 0.
    if (!number || *number < 0) outOfRange(key);
    auto integer = boundedInteger<Integer>(*number);
    if (!integer) outOfRange(key);
    return integer;
}

}  // namespace

std::string requiredString(const Params& params, std::string_view key) {
    const JSONValue* value = lookUp(params, key);
    const std::string* text = value ? value->asString() : nullptr;
    // An absent key, another type and an empty string all give the same message; a string of
    // spaces passes.
    if (!text || text->empty()) missing(key);
    return *text;
}

double requiredNumber(const Params& params, std::string_view key) {
    const JSONValue* value = lookUp(params, key);
    const double* number = value ? value->asNumber() : nullptr;
    if (!number || !std::isfinite(*number)) missing(key);
    return *number;
}

int64_t requiredInteger(const Params& params, std::string_view key) {
    // 2.9 gives 2. A finite value too large for int64_t, such as 1e300, is out of range, whereas a
    // non-finite one has already failed as missing.
    auto integer = boundedInteger<int64_t>(requiredNumber(params, key));
    if (!integer) outOfRange(key);
    return *integer;
}

std::optional<int64_t> optionalInteger(const Params& params, std::string_view key) {
    // A value of another type, such as the string "5", is treated like an absent key; only a
    // number that does not fit throws.
    auto number = numberPayload(params, key);
    if (!number) return std::nullopt;
    auto integer = boundedInteger<int64_t>(*number);
    if (!integer) outOfRange(key);
    return integer;
}

std::optional<uint32_t> requestedWindowId(const Params& params) {
    return requestedWindowNumber<uint32_t>(params, "windowId");
}

std::optional<int64_t> requestedWindowIndex(const Params& params) {
    return requestedWindowNumber<int64_t>(params, "windowIndex");
}

std::optional<double> numberPayload(const Params& params, std::string_view key) {
    const JSONValue* value = lookUp(params, key);
    const double* number = value ? value->asNumber() : nullptr;
    return number ? std::optional<double>(*number) : std::nullopt;
}

// Unlike requiredString, this returns an empty string as a value.
std::optional<std::string> stringPayload(const Params& params, std::string_view key) {
    const JSONValue* value = lookUp(params, key);
    const std::string* text = value ? value->asString() : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace corvane
