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
    /// Set when the line is valid JSON that holds what a request cannot carry (a number beyond the range of a
    /// double, an unpaired UTF-16 surrogate escape): the request is answered "invalid_argument" with this
    /// message instead of being run, so that its agent is not left waiting. Its params are then empty.
    std::optional<std::string> refusal;

    /// Decodes one line (UTF-8 JSON, without its newline). None when the line is not a request: not a JSON
    /// object, "id" missing or not a number exactly representable as a signed 64-bit integer (7.0 is accepted
    /// as 7; 7.5 is not), "method" missing or not a string, "params" neither an object nor null, "token"
    /// neither a string nor null. Other keys are ignored. Nesting deeper than `maxNestingDepth` is refused
    /// rather than decoded, so no line can exhaust the stack. A line that is valid JSON but holds a number
    /// beyond the range of a double or an unpaired surrogate escape is a request when its id, method and token
    /// can be read with those values left out; it then carries `refusal`.
    static std::optional<Request> decode(std::string_view line);

    static constexpr int maxNestingDepth = 512;
};

}  // namespace corvane
