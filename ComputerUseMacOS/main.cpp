/*
 * Parses the command line, loads the platform backend and runs the chosen mode, whose result
 * becomes the exit status. Usage errors are answered before the backend is loaded, so they do not
 * depend on it.
 */
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ComputerUseMacOS/CommandLine.hpp"
#include "ComputerUseMacOS/permissions/PermissionStatus.hpp"
#include "ComputerUseMacOS/platform/BackendSelection.hpp"
#include "ComputerUseMacOS/runtime/AgentMode.hpp"
#include "ComputerUseMacOS/runtime/PermissionRuntime.hpp"
#include "ComputerUseMacOS/transport/Diagnostics.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionWindowCopy.hpp"

namespace {

void writeError(std::string_view text) { corvane::writeDiagnostic(text); }

/// The backend, or none after reporting why the scene could not be loaded.
std::unique_ptr<corvane::PlatformBackend> loadBackend() {
    // A load failure is written as a diagnostic and becomes a null pointer, which main turns into
    // exit status 2.
    try {
        return corvane::selectBackend();
    } catch (const std::exception& error) {
        writeError(std::string("corvane-computer-use-macos: ") + error.what() + "\n");
        return nullptr;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using corvane::CommandLine;
    // Skips the program name; with an argc of 0 both ends of the range are argv and the list is
    // empty.
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    const CommandLine command = CommandLine::parse(arguments);
    // Every mode builds the window's copy, so a bad locale shows up the same way in all of them.
    const corvane::PermissionWindowCopy permissionCopy(command.permissionLocale);

    switch (command.mode) {
    case CommandLine::Mode::usageError:
        writeError(command.errorText);
        return command.exitStatus;
    // These modes need the backend and are handled by the second switch.
    case CommandLine::Mode::agent:
    case CommandLine::Mode::permissionWindow:
    case CommandLine::Mode::permissionStatus:
    case CommandLine::Mode::permissionStatusFile:
        break;
    }

    auto backend = loadBackend();
    if (!backend) return 2;
    corvane::Platform platform = backend->platform();
    switch (command.mode) {
    // The variable is set before the agent starts, and the last argument makes it replace an
    // inherited value.
    case CommandLine::Mode::agent:
        ::setenv("VANTOR_COMPUTER_USE_SCK_SCREENSHOTS", "1", 1);
        return corvane::runAgentMode(command.socketPath, command.token, *backend);
    case CommandLine::Mode::permissionWindow:
        return corvane::runPermissionMode(command.initialPermission, permissionCopy, *backend);
    case CommandLine::Mode::permissionStatus:
        corvane::printPermissionStatus(platform);
        return 0;
    case CommandLine::Mode::permissionStatusFile:
        // A returned value is the error text; an empty result means the status was written.
        if (auto error = corvane::writePermissionStatus(platform, command.statusPath)) {
            writeError("failed to write permission status: " + *error + "\n");
            return 1;
        }
        return 0;
    // The modes that pass the first switch each have a case above.
    default:
        return 13;
    }
}
