/*
 * Checks the bytes before trimming them, and gives the same empty result for invalid text as for
 * text that is all white space.
 */
#include "ComputerUseMacOSCore/transport/TokenTrimming.hpp"

#include "ComputerUseMacOSCore/text/UnicodeText.hpp"
#include "ComputerUseMacOSCore/transport/LineReader.hpp"  // isValidUTF8

namespace corvane {

std::optional<std::string> TokenTrimming::token(std::string_view bytes) {
    if (!isValidUTF8(bytes)) return std::nullopt;
    std::string token = UnicodeText::trimmed(bytes);
    if (token.empty()) return std::nullopt;
    return token;
}

}  // namespace corvane
