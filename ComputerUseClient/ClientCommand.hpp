#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::client {

/// A command line the client cannot turn into a request; the text says what to fix.
class ClientUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// How an option's argument becomes a request parameter.
enum class OptionKind {
    text,     ///< any text, sent as a JSON string
    integer,  ///< a whole number, sent as a JSON number
    number,   ///< any finite number, sent as a JSON number
    flag,     ///< takes no argument; sends true
    local,    ///< read by the client itself, never sent
};

struct OptionSpec {
    std::string flag;       ///< "--window-id"
    std::string parameter;  ///< "windowId"; for local options, a name the client looks up
    OptionKind kind;
    std::string help;
    bool required = false;  ///< checked before anything is sent
};

struct CommandSpec {
    std::string name;    ///< "get-app-state"
    std::string method;  ///< "getAppState"
    std::string summary;
    std::vector<OptionSpec> options;
};

/// Every command of the client, in the order help lists them.
const std::vector<CommandSpec>& commandTable();
const CommandSpec* findCommand(const std::string& name);

/// Where the provider is and how to prove who we are, from options or the environment.
struct ConnectionSettings {
    std::optional<std::string> socketPath;
    std::optional<std::string> tokenFile;
    bool rawJson = false;
    std::optional<std::chrono::milliseconds> timeout;  ///< --timeout; none: defaultRequestTimeout
};

/// One request the client will send, with what it does with the answer.
struct Invocation {
    const CommandSpec* command = nullptr;
    nlohmann::json params = nlohmann::json::object();
    std::optional<std::string> screenshotOut;
    bool help = false;
};

/// The request's parameters as sent: a command that observes asks for no screenshot unless the client will
/// write it (--screenshot-out) or print it (--json), since capturing one costs most of the request's time.
nlohmann::json requestParams(const Invocation& invocation, bool rawJson);

/// What the whole command line asks for.
struct ParsedCommandLine {
    ConnectionSettings connection;
    bool repl = false;
    bool help = false;             ///< general help
    bool version = false;
    std::optional<std::vector<std::string>> serveArguments;  ///< "serve" and the words after it
    std::optional<Invocation> invocation;
};

/// Parses the client's arguments (without the program name). Global options may stand before or after the
/// command. Throws ClientUsageError.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

/// Parses one command with its options (the words after the global options), as the REPL reads a line, and
/// checks that the required options are there. "help <command>" is that command's help.
Invocation parseInvocation(const std::vector<std::string>& words);

/// Splits a REPL line into words: blanks separate, double or single quotes group, backslash escapes.
std::vector<std::string> splitWords(const std::string& line);

std::string generalHelp();
std::string commandHelp(const CommandSpec& command);

}  // namespace corvane::client
