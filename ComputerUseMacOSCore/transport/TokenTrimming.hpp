#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// The one rule that turns a token file's bytes into the token, shared by the agent and the client so that a
/// file one of them accepts is never refused by the other.
struct TokenTrimming {
    /// The UTF-8 text trimmed of Unicode white space and line separators at both ends (U+00A0, U+2028 and
    /// U+3000 as well as ASCII blanks); none when the bytes are not valid UTF-8 or nothing is left.
    static std::optional<std::string> token(std::string_view bytes);
};

}  // namespace corvane
