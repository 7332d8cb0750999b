#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ComputerUseClient/ClientCommand.hpp"
#include "ComputerUseClient/ClientConnection.hpp"
#include "ComputerUseClient/ClientOptions.hpp"
#include "ComputerUseClient/ClientOutput.hpp"
#include "ComputerUseClient/McpMain.hpp"
#include "ComputerUseClient/ClientRecord.hpp"
#include "ComputerUseClient/ClientRepl.hpp"
#include "ComputerUseClient/ClientServe.hpp"

using namespace corvane::client;

namespace {

constexpr int exitProviderError = 1;
constexpr int exitUsage = 2;
constexpr int exitUnreachable = 3;

// The option wins over the environment. A variable set to "" counts as unset, but an empty option
// is returned as given. The flag must carry its two leading dashes: substr(2) turns "--token-file"
// into "no token-file given".
std::string fromOptionOrEnvironment(const std::optional<std::string>& option, const char* variable,
                                    const std::string& flag) {
    if (option) return *option;
    if (const char* value = std::getenv(variable); value && *value) return value;
    throw ClientUsageError("no " + flag.substr(2) + " given: pass " + flag + " or set " + variable);
}

/// Runs one invocation on an open connection; returns the exit status.
int run(ClientConnection& connection, const Invocation& invocation, bool rawJson) {
    if (invocation.help) {
        std::cout << commandHelp(*invocation.command);
        return 0;
    }
    std::string raw;
    nlohmann::json response = connection.call(invocation.command->method, requestParams(invocation, rawJson), &raw);
    if (response.value("ok", false) != true) {
        if (rawJson) {
            std::cout << raw << "\n";
        } else {
            const nlohmann::json error = response.value("error", nlohmann::json::object());
            std::cerr << error.value("code", "error") << ": " << error.value("message", "no message") << "\n";
        }
        return exitProviderError;
    }
    const nlohmann::json& result = response["result"];
    if (invocation.screenshotOut) {
        auto png = screenshotBytes(result);
        if (!png) {
            std::cerr << "no screenshot in the answer; " << *invocation.screenshotOut << " was not written\n";
            return exitProviderError;
        }
        if (auto failure = writeFile(*invocation.screenshotOut, *png)) {
            std::cerr << "computer-use: cannot write the screenshot to " << *invocation.screenshotOut << ": "
                      << *failure << "\n";
            return exitUsage;
        }
    }
    if (rawJson) {
        std::cout << raw << "\n";
    } else {
        std::cout << describeResult(invocation.command->method, result);
        if (invocation.screenshotOut) std::cout << "screenshot written to " << *invocation.screenshotOut << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "mcp") return mcp::runMcpServer({argv + 2, argv + argc});
    if (argc > 1 && std::string(argv[1]) == "record") return runRecord({argv + 2, argv + argc});
    ParsedCommandLine parsed;
    try {
        parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        if (parsed.help) {
            std::cout << generalHelp();
            return 0;
        }
        if (parsed.version) {
            std::cout << versionText() << "\n";
            return 0;
        }
        if (parsed.serveArguments) return runServe(*parsed.serveArguments);
        if (parsed.invocation && parsed.invocation->help) {
            std::cout << commandHelp(*parsed.invocation->command);
            return 0;
        }
        const std::string socketPath =
            fromOptionOrEnvironment(parsed.connection.socketPath, "CORVANE_COMPUTER_USE_SOCKET", "--socket");
        const std::string tokenFile =
            fromOptionOrEnvironment(parsed.connection.tokenFile, "CORVANE_COMPUTER_USE_TOKEN_FILE", "--token-file");
        ClientConnection connection(socketPath, readTokenFile(tokenFile),
                                    parsed.connection.timeout.value_or(defaultRequestTimeout));
        if (parsed.repl) {
            return runRepl([&](const Invocation& invocation) {
                return run(connection, invocation, parsed.connection.rawJson);
            });
        }
        return run(connection, *parsed.invocation, parsed.connection.rawJson);
    } catch (const ClientUsageError& error) {
        std::cerr << "computer-use: " << error.what() << "\n";
        return exitUsage;
    } catch (const ConnectionError& error) {
        std::cerr << "computer-use: " << error.what() << "\n";
        return exitUnreachable;
    }
}
