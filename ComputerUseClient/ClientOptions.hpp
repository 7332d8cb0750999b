#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ComputerUseClient/ClientCommand.hpp"

namespace corvane::client {

/// How long one request may take, connection included, unless --timeout says otherwise: longer than the
/// slowest action (typing a long text, dragging, with its observations before and after) takes, so that only a
/// provider that stopped answering meets it.
inline constexpr std::chrono::milliseconds defaultRequestTimeout = std::chrono::seconds(120);

/// One word of a command line that may carry its option's value after "=" ("--app=Notes").
struct OptionWord {
    std::string flag;                     ///< "--app"; the whole word when it is not an option
    std::optional<std::string> attached;  ///< "Notes"; none without "="

    static OptionWord split(const std::string& word);

    /// The option's value: the attached one, else the next word (then `index` moves past it). Throws
    /// ClientUsageError "<flag> needs a value".
    std::string value(const std::vector<std::string>& words, std::size_t& index) const;
    /// Throws ClientUsageError "<flag> takes no value" when a value is attached to an option without one.
    void requireNoValue() const;
};

/// The seconds of --timeout: a positive, finite number. Throws ClientUsageError.
std::chrono::milliseconds parseTimeout(const std::string& text);

/// Throws ClientUsageError naming the first required option of the command that the invocation lacks, so that
/// nothing is sent for a request the provider would refuse anyway.
void checkRequiredOptions(const Invocation& invocation);

/// "computer-use 1.0.0".
std::string versionText();

}  // namespace corvane::client
