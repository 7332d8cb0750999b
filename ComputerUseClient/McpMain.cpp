#include "ComputerUseClient/McpMain.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include "ComputerUseClient/ClientCommand.hpp"
#include "ComputerUseClient/ClientOptions.hpp"
#include "ComputerUseClient/McpFraming.hpp"
#include "ComputerUseClient/McpProviderLink.hpp"
#include "ComputerUseClient/McpServer.hpp"
#include "ComputerUseClient/McpSpawn.hpp"

namespace corvane::client::mcp {
namespace {

constexpr int exitUsage = 2;
constexpr int exitUnreachable = 3;
/// How often the server wakes without input to keep a provider of its own from its idle deadline.
constexpr int idleWakeSeconds = 60;

// Written by the signal handler and read by the loop; volatile sig_atomic_t is the type a handler
// may portably assign.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

struct McpOptions {
    std::optional<std::string> socketPath;
    std::optional<std::string> tokenFile;
    std::optional<std::string> scene;
    std::chrono::milliseconds timeout = defaultRequestTimeout;
    bool spawn = false;
    bool help = false;
};

// Kept apart from other exceptions so that bad arguments exit with 2 and a failed setup with 3.
// Its handler must stay ahead of the one for std::exception, which would catch it too.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

McpOptions parseOptions(const std::vector<std::string>& arguments) {
    McpOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= arguments.size()) throw UsageError(word + " needs a value");
            return arguments[++i];
        };
        if (word == "--socket") {
            options.socketPath = value();
        } else if (word == "--token-file") {
            options.tokenFile = value();
        } else if (word == "--scene") {
            options.scene = value();
        } else if (word == "--timeout") {
            try {
                options.timeout = parseTimeout(value());
            } catch (const ClientUsageError& error) {
                throw UsageError(error.what());
            }
        } else if (word == "--spawn") {
            options.spawn = true;
        } else if (word == "--help" || word == "-h") {
            options.help = true;
        } else {
            throw UsageError("mcp does not take '" + word + "'; run computer-use mcp --help");
        }
    }
    if (options.spawn && (options.socketPath || options.tokenFile)) {
        throw UsageError("--spawn starts a provider of its own; it takes no --socket or --token-file");
    }
    if (options.scene && !options.spawn) throw UsageError("--scene needs --spawn");
    return options;
}

// The option wins over the environment variable, and a variable that is set but empty counts as
// missing.
std::string settingOrEnvironment(const std::optional<std::string>& option, const char* variable, const char* flag,
                                 const char* what) {
    if (option) return *option;
    if (const char* value = std::getenv(variable); value && *value) return value;
    throw UsageError(std::string("no ") + what + " given: pass --spawn, or " + flag + ", or set " + variable);
}

// Writes the line and its newline in full, continuing after partial writes and interruptions.
// Returns false when the output can take no more; with SIGPIPE ignored, a reader that has gone
// away shows up here as a failed write.
bool writeLine(std::string line) {
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

/// Reads standard input until it ends, answering line by line. Termination signals are blocked except while
/// waiting for input, so one never interrupts a request half done.
void serve(McpServer& server, ProviderLink& link, const sigset_t& waitMask) {
    LineSplitter lines(McpServer::maxLineBytes);
    std::string chunk(64 * 1024, '\0');
    bool ended = false;
    for (;;) {
        while (auto line = lines.next()) {
            std::optional<std::string> response =
                line->tooLong ? server.tooLongResponse(McpServer::maxLineBytes) : server.handleLine(line->text);
            if (response && !writeLine(std::move(*response))) return;
        }
        if (ended || stopRequested) return;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const timespec idle{idleWakeSeconds, 0};
        const int ready = ::ppoll(&input, 1, &idle, &waitMask);
        // Messages that reach no provider (pings, notifications) do not keep it alive; this does.
        link.keepAlive();
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (ready == 0) continue;
        const ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            lines.finish();
            ended = true;
            continue;
        }
        lines.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    }
}

}  // namespace

std::string mcpHelp() {
    return "usage: computer-use mcp [--socket PATH] [--token-file PATH] [--timeout SECONDS]\n"
           "       computer-use mcp --spawn [--scene FILE] [--timeout SECONDS]\n"
           "\n"
           "Serves the Model Context Protocol on standard input and output (JSON-RPC 2.0, one message per line)\n"
           "with one tool per provider method. Messages about the provider go to standard error.\n"
           "\n"
           "Without --spawn it uses a running provider, found through --socket and --token-file or\n"
           "CORVANE_COMPUTER_USE_SOCKET and CORVANE_COMPUTER_USE_TOKEN_FILE, and connects again whenever the\n"
           "provider comes back after going away.\n"
           "--spawn starts a provider of its own on a private socket with a fresh token, serving the scene FILE\n"
           "(or the embedded default desktop), keeps that one provider for the life of the server (element\n"
           "indexes last as long as the session), and ends it and removes its directory when the input ends or\n"
           "the server is killed. A client that starts a server for every call gets a new provider each time.\n"
           "--timeout bounds each provider call (default "
        + std::to_string(defaultRequestTimeout.count() / 1000) +
           " s); a call that takes longer is a tool error.\n"
           "\n"
           "Environment: CORVANE_COMPUTER_USE_SOCKET, CORVANE_COMPUTER_USE_TOKEN_FILE (without --spawn);\n"
           "CORVANE_COMPUTER_USE_SCENE, CORVANE_COMPUTER_USE_BACKEND=native and TMPDIR (with --spawn).\n";
}

int runMcpServer(const std::vector<std::string>& arguments) {
    std::unique_ptr<ProviderLink> link;
    try {
        const McpOptions options = parseOptions(arguments);
        if (options.help) {
            std::cout << mcpHelp();
            return 0;
        }
        if (options.spawn) {
            link = std::make_unique<ProviderLink>(
                std::make_unique<SpawnedProvider>(SpawnedProvider::besideThisProgram(), options.scene),
                options.timeout);
        } else {
            std::string socketPath =
                settingOrEnvironment(options.socketPath, "CORVANE_COMPUTER_USE_SOCKET", "--socket", "provider socket");
            std::string tokenFile = settingOrEnvironment(options.tokenFile, "CORVANE_COMPUTER_USE_TOKEN_FILE",
                                                         "--token-file", "token file");
            link = std::make_unique<ProviderLink>(std::move(socketPath), std::move(tokenFile), options.timeout);
        }
    } catch (const UsageError& error) {
        std::cerr << "computer-use mcp: " << error.what() << "\n";
        return exitUsage;
    } catch (const std::exception& error) {
        std::cerr << "computer-use mcp: " << error.what() << "\n";
        return exitUnreachable;
    }

    ::signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    for (int stop : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, stop);
    sigset_t waitMask;
    ::sigprocmask(SIG_BLOCK, &stops, &waitMask);
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (int stop : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(stop, &action, nullptr);

    McpServer server(*link);
    serve(server, *link, waitMask);
    return 0;
}

}  // namespace corvane::client::mcp
