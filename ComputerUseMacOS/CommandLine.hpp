#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ComputerUseMacOSCore/permissions/PermissionKind.hpp"
#include "ComputerUseMacOSCore/transport/TokenFile.hpp"

namespace corvane {

inline constexpr std::string_view generalUsageText =
    "Corvane Computer Use is started by Corvane. Set it up from Settings \u2192 Computer Use in the Corvane "
    "dashboard.\n"
    "usage: corvane-computer-use-macos --agent <socket-path> --token-file <token-path>\n"
    "       corvane-computer-use-macos --permissions | --permission <accessibility|screenshots> | "
    "--permission-status | --permission-status-file <path>\n";
inline constexpr std::string_view agentUsageText =
    "usage: corvane-computer-use-macos --agent <socket-path> --token-file <token-path>\n";
inline constexpr std::string_view tokenRequiredText =
    "corvane-computer-use-macos --agent requires a non-empty --token-file\n";
inline constexpr std::string_view statusFileUsageText =
    "usage: corvane-computer-use-macos --permission-status-file <path>\n";

/// What the command line asks for, once its arguments (and, in agent mode, the token file) have been checked.
struct CommandLine {
    enum class Mode { usageError, agent, permissionWindow, permissionStatus, permissionStatusFile };

    Mode mode = Mode::usageError;
    /// usageError: the exact text for standard error and the exit status.
    std::string errorText;
    int exitStatus = 0;
    /// The identifier after the first "--locale", when one follows it.
    std::optional<std::string> permissionLocale;
    /// agent: the socket path (arguments[1], whatever it holds) and the trimmed, non-empty token.
    std::string socketPath;
    std::string token;
    /// permissionWindow: the permission to guide through; none means both.
    std::optional<PermissionKind> initialPermission;
    /// permissionStatusFile: where to write.
    std::string statusPath;

    /// Decides the mode from `arguments` (the process arguments without the program path). Reads the token
    /// file in agent mode; never throws for any argument list or file.
    static CommandLine parse(const std::vector<std::string>& arguments);
};

/// The argument after the first "--locale"; none when there is no "--locale" or it is the last argument.
std::optional<std::string> localeArgument(const std::vector<std::string>& arguments);

/// Token files larger than this hold no token (a token is a short secret; this bounds what a wrong path such as
/// a device can make the process read).
inline constexpr size_t maxTokenFileBytes = TokenFile::maxBytes;

/// The token in the file at `path`: its UTF-8 text trimmed of Unicode white space and line separators at both
/// ends. None when the file cannot be read (missing, a directory, unreadable, larger than maxTokenFileBytes, a
/// pipe or FIFO that delivers no end of file within TokenFile::defaultDeadline), is not valid UTF-8, or holds
/// nothing but white space.
std::optional<std::string> readToken(const std::string& path);

}  // namespace corvane
