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

[[noreturn]] void missing(std::string_view key) { invalidArgument("missing " + std::string(key)); }
[[noreturn]] void outOfRange(std::string_view key) { invalidArgument(std::string(key) + " is out of range"); }
[[noreturn]] void notA(std::string_view key, const char* what) {
    invalidArgument(std::string(key) + " must be " + what);
}

/// Present and not null.
const JSONValue* given(const Params& params, std::string_view key) {
    const JSONValue* value = lookUp(params, key);
    return value && !value->isNull() ? value : nullptr;
}

/// A whole `number` converted exactly into `Integer`: a fraction or a value beyond the type is refused.
template <typename Integer>
Integer wholeNumber(double number, std::string_view key) {
    if (std::isfinite(number) && number != std::trunc(number)) notA(key, "a whole number");
    auto integer = boundedInteger<Integer>(number);
    if (!integer) outOfRange(key);
    return *integer;
}

/// A present `number` that is not negative and whole, converted into `Integer`; anything else present fails.
template <typename Integer>
std::optional<Integer> requestedWindowNumber(const Params& params, std::string_view key) {
    const JSONValue* value = lookUp(params, key);
    if (!value) return std::nullopt;
    const double* number = value->asNumber();
    if (!number || *number < 0) outOfRange(key);
    return wholeNumber<Integer>(*number, key);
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
    const JSONValue* value = given(params, key);
    if (!value) missing(key);
    const double* number = value->asNumber();
    if (!number) notA(key, "a number");
    if (!std::isfinite(*number)) missing(key);
    return *number;
}

int64_t requiredInteger(const Params& params, std::string_view key) {
    return wholeNumber<int64_t>(requiredNumber(params, key), key);
}

std::optional<int64_t> optionalInteger(const Params& params, std::string_view key) {
    auto number = optionalNumber(params, key);
    if (!number) return std::nullopt;
    return wholeNumber<int64_t>(*number, key);
}

std::optional<double> optionalNumber(const Params& params, std::string_view key) {
    const JSONValue* value = given(params, key);
    if (!value) return std::nullopt;
    const double* number = value->asNumber();
    if (!number) notA(key, "a number");
    return *number;
}

std::optional<std::string> optionalString(const Params& params, std::string_view key) {
    const JSONValue* value = given(params, key);
    if (!value) return std::nullopt;
    const std::string* text = value->asString();
    if (!text) notA(key, "a text");
    return *text;
}

bool foregroundRequested(const Params& params) {
    const JSONValue* value = given(params, "restoreWindow");
    if (!value) return false;
    const bool* flag = value->asBool();
    if (!flag) notA("restoreWindow", "true or false");
    return *flag;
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
