/*
 * Runs commands from standard input one line at a time: a line is split into words, parsed into an
 * invocation and handed to the caller's `run`. The loop owns the exit status, which a run or a
 * usage error overwrites, while blank lines and help leave it as it was. A usage error is printed
 * and the loop goes on to the next line.
 */
#include "ComputerUseClient/ClientRepl.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <editline/readline.h>

namespace corvane::client {
namespace {

constexpr int exitUsage = 2;

/// The next line, through the line editor on a terminal; none at end of input.
std::optional<std::string> nextLine(bool interactive) {
    if (!interactive) {
        std::string line;
        if (!std::getline(std::cin, line)) return std::nullopt;
        return line;
    }
    char* edited = ::readline("computer-use> ");
    if (!edited) {
        std::cout << "\n";
        return std::nullopt;
    }
    std::string line(edited);
    // The line editor allocates the line with malloc and leaves it to the caller, so it is copied
    // and then freed.
    std::free(edited);
    if (line.find_first_not_of(" \t") != std::string::npos) ::add_history(line.c_str());
    return line;
}

}  // namespace

int runRepl(const std::function<int(const Invocation&)>& run) {
    // Both ends must be terminals: with output piped to a file, the prompt would end up among the
    // results.
    const bool interactive = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
    if (interactive) ::using_history();
    int status = 0;
    while (std::optional<std::string> line = nextLine(interactive)) {
        try {
            std::vector<std::string> words = splitWords(*line);
            if (words.empty()) continue;
            if (words[0] == "quit" || words[0] == "exit") break;
            if ((words[0] == "help" && words.size() == 1) || words[0] == "--help") {
                std::cout << generalHelp();
                continue;
            }
            status = run(parseInvocation(words));
            // Reached only when the words parsed, so a "terminate" with bad arguments reports its
            // error and the loop continues.
            if (words[0] == "terminate") break;
        } catch (const ClientUsageError& error) {
            std::cerr << "computer-use: " << error.what() << "\n";
            status = exitUsage;
        }
        std::cout << std::flush;
    }
    return status;
}

}  // namespace corvane::client
