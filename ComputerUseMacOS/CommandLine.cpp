/*
 * Decides from the process arguments which mode to run in, and gathers what that mode needs. parse
 * takes the mode from the first argument alone and fills one CommandLine, reading the token file
 * only for --agent. Bad input comes back as a usageError value with its text and exit status, so
 * the caller has to check the mode first.
 */
#include "ComputerUseMacOS/CommandLine.hpp"

#include <algorithm>

namespace corvane {
namespace {

CommandLine usageError(CommandLine command, std::string_view text, int status) {
    command.mode = CommandLine::Mode::usageError;
    command.errorText = std::string(text);
    command.exitStatus = status;
    return command;
}

}  // namespace

// The next argument is taken unchecked: "--locale --agent" yields "--agent".
std::optional<std::string> localeArgument(const std::vector<std::string>& arguments) {
    auto locale = std::find(arguments.begin(), arguments.end(), "--locale");
    if (locale == arguments.end() || locale + 1 == arguments.end()) return std::nullopt;
    return *(locale + 1);
}

std::optional<std::string> readToken(const std::string& path) { return TokenFile::read(path).token; }

CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
    CommandLine command;
    // Set before the first return, so usage errors carry the locale too.
    command.permissionLocale = localeArgument(arguments);
    if (arguments.empty()) return usageError(std::move(command), generalUsageText, 13);

    const std::string& mode = arguments[0];
    if (mode == "--agent") {
        if (arguments.size() == 1) return usageError(std::move(command), agentUsageText, 2);
        // The search starts at the mode itself, so "--agent --token-file t" reads its token from
        // "t" and takes "--token-file" as the socket path.
        auto tokenFile = std::find(arguments.begin(), arguments.end(), "--token-file");
        if (tokenFile == arguments.end() || tokenFile + 1 == arguments.end()) {
            return usageError(std::move(command), tokenRequiredText, 2);
        }
        auto token = readToken(*(tokenFile + 1));
        // An unreadable or blank token file gets the same text and status as a missing flag.
        if (!token) return usageError(std::move(command), tokenRequiredText, 2);
        command.mode = Mode::agent;
        command.socketPath = arguments[1];
        command.token = std::move(*token);
    } else if (mode == "--permissions") {
        command.mode = Mode::permissionWindow;
    } else if (mode == "--permission") {
        command.mode = Mode::permissionWindow;
        command.initialPermission = permissionKindFromArgument(
            arguments.size() > 1 ? std::optional<std::string_view>(arguments[1]) : std::nullopt);
    } else if (mode == "--permission-status") {
        command.mode = Mode::permissionStatus;
    } else if (mode == "--permission-status-file") {
        if (arguments.size() == 1) return usageError(std::move(command), statusFileUsageText, 2);
        command.mode = Mode::permissionStatusFile;
        command.statusPath = arguments[1];
    } else {
        return usageError(std::move(command), generalUsageText, 13);
    }
    return command;
}

}  // namespace corvane
