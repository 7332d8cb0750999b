/*
 * Splits option words, converts the time-out and checks required options for the command parser,
 * throwing ClientUsageError for what it cannot accept.
 */
#include "ComputerUseClient/ClientOptions.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace corvane::client {

OptionWord OptionWord::split(const std::string& word) {
    const std::size_t equals = word.find('=');
    // Only words starting with "--" are split, at the first "=": --text=a=b gives the value a=b,
    // while a=b alone stays whole.
    if (word.rfind("--", 0) != 0 || equals == std::string::npos) return {word, std::nullopt};
    return {word.substr(0, equals), word.substr(equals + 1)};
}

std::string OptionWord::value(const std::vector<std::string>& words, std::size_t& index) const {
    if (attached) return *attached;
    if (index + 1 >= words.size()) throw ClientUsageError(flag + " needs a value");
    // Moves the caller's index onto the value, so its loop continues after it.
    return words[++index];
}

void OptionWord::requireNoValue() const {
    if (attached) throw ClientUsageError(flag + " takes no value");
}

std::chrono::milliseconds parseTimeout(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // A day at most: beyond it a limit means nothing, and the milliseconds must not overflow.
    if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400) {
        throw ClientUsageError("--timeout expects a number of seconds above 0, not '" + text + "'");
    }
    // Rounds up so a tiny limit does not become 0: 0.0004 s gives 1 ms.
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

// Tests only whether the parameter is present, so an empty value counts as given.
void checkRequiredOptions(const Invocation& invocation) {
    for (const OptionSpec& option : invocation.command->options) {
        if (!option.required || invocation.params.contains(option.parameter)) continue;
        throw ClientUsageError(invocation.command->name + " needs " + option.flag + " (" + option.help +
                               "); run computer-use " + invocation.command->name + " --help");
    }
}

std::string versionText() { return std::string("computer-use ") + CORVANE_CLIENT_VERSION; }

}  // namespace corvane::client
