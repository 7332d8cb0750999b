#include "ComputerUseMacOS/CommandLine.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ComputerUseMacOSCore/text/UnicodeText.hpp"
#include "ComputerUseMacOSCore/transport/LineReader.hpp"  // isValidUTF8

namespace corvane {
namespace {

CommandLine usageError(CommandLine command, std::string_view text, int status) {
    command.mode = CommandLine::Mode::usageError;
    command.errorText = std::string(text);
    command.exitStatus = status;
    return command;
}

/// The whole file, or none when it cannot be read or is larger than `limit`.
std::optional<std::string> readSmallFile(const std::string& path, size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> contents;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode)) {
        std::string bytes;
        char buffer[4096];
        bool failed = false;
        while (bytes.size() <= limit) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            bytes.append(buffer, static_cast<size_t>(n));
        }
        if (!failed && bytes.size() <= limit) contents = std::move(bytes);
    }
    ::close(fd);
    return contents;
}

}  // namespace

std::optional<std::string> localeArgument(const std::vector<std::string>& arguments) {
    auto locale = std::find(arguments.begin(), arguments.end(), "--locale");
    if (locale == arguments.end() || locale + 1 == arguments.end()) return std::nullopt;
    return *(locale + 1);
}

std::optional<std::string> readToken(const std::string& path) {
    auto bytes = readSmallFile(path, maxTokenFileBytes);
    if (!bytes || !isValidUTF8(*bytes)) return std::nullopt;
    std::string token = UnicodeText::trimmed(*bytes);
    if (token.empty()) return std::nullopt;
    return token;
}

CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
    CommandLine command;
    command.permissionLocale = localeArgument(arguments);
    if (arguments.empty()) return usageError(std::move(command), generalUsageText, 13);

    const std::string& mode = arguments[0];
    if (mode == "--agent") {
        if (arguments.size() == 1) return usageError(std::move(command), agentUsageText, 2);
        auto tokenFile = std::find(arguments.begin(), arguments.end(), "--token-file");
        if (tokenFile == arguments.end() || tokenFile + 1 == arguments.end()) {
            return usageError(std::move(command), tokenRequiredText, 2);
        }
        auto token = readToken(*(tokenFile + 1));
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
