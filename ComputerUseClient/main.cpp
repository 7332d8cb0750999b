#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ComputerUseClient/ClientCommand.hpp"
#include "ComputerUseClient/ClientConnection.hpp"
#include "ComputerUseClient/ClientOutput.hpp"
#include "ComputerUseClient/McpMain.hpp"

using namespace corvane::client;

namespace {

constexpr int exitProviderError = 1;
constexpr int exitUsage = 2;
constexpr int exitUnreachable = 3;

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
    nlohmann::json response = connection.call(invocation.command->method, invocation.params, &raw);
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
        std::ofstream file(*invocation.screenshotOut, std::ios::binary | std::ios::trunc);
        file.write(png->data(), static_cast<std::streamsize>(png->size()));
        if (!file) {
            std::cerr << "cannot write " << *invocation.screenshotOut << "\n";
            return exitProviderError;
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

int repl(ClientConnection& connection, bool rawJson) {
    const bool interactive = ::isatty(STDIN_FILENO);
    int status = 0;
    std::string line;
    for (;;) {
        if (interactive) std::cout << "computer-use> " << std::flush;
        if (!std::getline(std::cin, line)) break;
        try {
            std::vector<std::string> words = splitWords(line);
            if (words.empty()) continue;
            if (words[0] == "quit" || words[0] == "exit") break;
            if (words[0] == "help" || words[0] == "--help") {
                std::cout << generalHelp();
                continue;
            }
            status = run(connection, parseInvocation(words), rawJson);
            if (words[0] == "terminate") break;
        } catch (const ClientUsageError& error) {
            std::cerr << "computer-use: " << error.what() << "\n";
            status = exitUsage;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "mcp") return mcp::runMcpServer({argv + 2, argv + argc});
    ParsedCommandLine parsed;
    try {
        parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        if (parsed.help) {
            std::cout << generalHelp();
            return 0;
        }
        if (parsed.invocation && parsed.invocation->help) {
            std::cout << commandHelp(*parsed.invocation->command);
            return 0;
        }
        const std::string socketPath =
            fromOptionOrEnvironment(parsed.connection.socketPath, "CORVANE_COMPUTER_USE_SOCKET", "--socket");
        const std::string tokenFile =
            fromOptionOrEnvironment(parsed.connection.tokenFile, "CORVANE_COMPUTER_USE_TOKEN_FILE", "--token-file");
        ClientConnection connection(socketPath, readTokenFile(tokenFile));
        if (parsed.repl) return repl(connection, parsed.connection.rawJson);
        return run(connection, *parsed.invocation, parsed.connection.rawJson);
    } catch (const ClientUsageError& error) {
        std::cerr << "computer-use: " << error.what() << "\n";
        return exitUsage;
    } catch (const ConnectionError& error) {
        std::cerr << "computer-use: " << error.what() << "\n";
        return exitUnreachable;
    }
}
