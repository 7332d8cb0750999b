#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ComputerUseMacOS/protocol/JSONValue.hpp"

namespace corvane {

/// One decoded request line.
struct Request {
    int64_t id = 0;
    std::string method;
    Params params;
    std::optional<std::string> token;

    /// Decodes one line (UTF-8 JSON, without its newline). None when the line is not a request: not a JSON
    /// object, "id" missing or not a number exactly representable as a signed 64-bit integer (7.0 is accepted
    /// as 7; 7.5 is not), "method" missing or not a string, "params" neither an object nor null, "token"
    /// neither a string nor null. Other keys are ignored. Nesting deeper than `maxNestingDepth` is refused
    /// rather than decoded, so no line can exhaust the stack.
    static std::optional<Request> decode(std::string_view line);

    static constexpr int maxNestingDepth = 512;
};

}  // namespace corvane
