#include "ComputerUseClient/ClientCommand.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "ComputerUseClient/ClientOptions.hpp"

namespace corvane::client {
namespace {

std::vector<OptionSpec> windowTargeting() {
    return {
        {"--app", "app", OptionKind::text, "application name, bundle identifier or pid:<n>", true},
        {"--window-id", "windowId", OptionKind::integer, "window number, as list-windows reports it"},
        {"--window-index", "windowIndex", OptionKind::integer, "0-based index into list-windows"},
        {"--session", "session", OptionKind::text, "snapshot namespace of this agent session"},
        {"--worktree", "worktree", OptionKind::text, "snapshot namespace of this work tree"},
        {"--restore-window", "restoreWindow", OptionKind::flag,
         "bring the window forward and use foreground input"},
        {"--no-screenshot", "noScreenshot", OptionKind::flag,
         "observe without capturing a screenshot (the default unless --screenshot-out or --json is given)"},
        {"--screenshot-out", "screenshotOut", OptionKind::local, "write the PNG screenshot to this file"},
    };
}

// Puts the eight shared options first and the command's own after them, which is also the order
// its help prints: for click, --app leads and --element-index comes ninth.
std::vector<OptionSpec> withTargeting(std::vector<OptionSpec> own) {
    std::vector<OptionSpec> options = windowTargeting();
    options.insert(options.end(), own.begin(), own.end());
    return options;
}

// Each row gives the typed name, the method sent, the summary and the options; row order is help
// order. One flag may feed different parameters: --element-index sends rootElementIndex for
// get-app-state but elementIndex for click. Alternatives such as --element-index or --x with --y
// cannot be expressed by the required mark, so click leaves all three optional and explains the
// choice in the help text.
std::vector<CommandSpec> buildTable() {
    return {
        {"handshake", "handshake", "show the provider's name, versions and capabilities", {}},
        {"list-apps", "listApps", "list the running applications", {}},
        {"list-windows",
         "listWindows",
         "list one application's windows",
         {{"--app", "app", OptionKind::text, "application name, bundle identifier or pid:<n>", true}}},
        {"get-app-state",
         "getAppState",
         "show one window as indexed tree text, optionally with a screenshot",
         withTargeting({{"--element-index", "rootElementIndex", OptionKind::integer,
                         "observe only this element of the last snapshot and its descendants"}})},
        {"click",
         "click",
         "click an element or a window-relative point",
         withTargeting({
             {"--element-index", "elementIndex", OptionKind::integer, "element to click"},
             {"--x", "x", OptionKind::number, "window-relative x (with --y, instead of --element-index)"},
             {"--y", "y", OptionKind::number, "window-relative y"},
             {"--mouse-button", "mouseButton", OptionKind::text, "left (default), right or middle"},
             {"--click-count", "clickCount", OptionKind::integer, "1 (default), 2 for a double click"},
             {"--modifiers", "modifiers", OptionKind::text, "modifier keys joined by +, e.g. cmd+shift"},
         })},
        {"perform-secondary-action",
         "performSecondaryAction",
         "perform one of an element's listed accessibility actions",
         withTargeting({
             {"--element-index", "elementIndex", OptionKind::integer, "the element", true},
             {"--action", "action", OptionKind::text, "the action's name, e.g. AXShowMenu", true},
         })},
        {"set-value",
         "setValue",
         "set an element's value",
         withTargeting({
             {"--element-index", "elementIndex", OptionKind::integer, "the element", true},
             {"--value", "value", OptionKind::text, "the value, as text", true},
         })},
        {"type-text",
         "typeText",
         "type text into an element or the focused element",
         withTargeting({
             {"--text", "text", OptionKind::text, "the text", true},
             {"--element-index", "elementIndex", OptionKind::integer, "element to type into"},
         })},
        {"press-key",
         "pressKey",
         "press one key, e.g. return",
         withTargeting({{"--key", "key", OptionKind::text, "the key's name", true}})},
        {"hotkey",
         "hotkey",
         "press a key chord, e.g. cmd+s",
         withTargeting({{"--key", "key", OptionKind::text, "the chord, keys joined by +", true}})},
        {"paste-text",
         "pasteText",
         "paste text through the pasteboard",
         withTargeting({{"--text", "text", OptionKind::text, "the text", true}})},
        {"scroll",
         "scroll",
         "scroll an element or a window-relative point",
         withTargeting({
             {"--direction", "direction", OptionKind::text, "up, down, left or right", true},
             {"--pages", "pages", OptionKind::number, "how far, in pages (default 1)"},
             {"--element-index", "elementIndex", OptionKind::integer, "element to scroll"},
             {"--x", "x", OptionKind::number, "window-relative x (with --y)"},
             {"--y", "y", OptionKind::number, "window-relative y"},
         })},
        {"drag",
         "drag",
         "drag from one element or point to another",
         withTargeting({
             {"--from-element-index", "fromElementIndex", OptionKind::integer, "element to drag from"},
             {"--from-x", "fromX", OptionKind::number, "window-relative start x"},
             {"--from-y", "fromY", OptionKind::number, "window-relative start y"},
             {"--to-element-index", "toElementIndex", OptionKind::integer, "element to drag to"},
             {"--to-x", "toX", OptionKind::number, "window-relative end x"},
             {"--to-y", "toY", OptionKind::number, "window-relative end y"},
         })},
        {"terminate", "terminate", "end the provider", {}},
    };
}

// Converts an argument by the option's kind, and throws with the flag and the rejected text in the
// message. Flag and local options do not reach it, because parseInvocation handles them before
// calling.
nlohmann::json parseValue(const OptionSpec& option, const std::string& text) {
    const std::string what = option.flag + " expects ";
    if (option.kind == OptionKind::integer) {
        // strtoll reports overflow through errno but does not clear it on success, so a stale
        // ERANGE would reject a good number.
        errno = 0;
        char* end = nullptr;
        long long value = std::strtoll(text.c_str(), &end, 10);
        // Each test catches a different input: empty text would otherwise pass as 0, "12a" stops
        // at the a, and 9223372036854775808 is one above the largest long long and sets ERANGE.
        if (text.empty() || *end != '\0' || errno == ERANGE) throw ClientUsageError(what + "a whole number, not '" + text + "'");
        return value;
    }
    if (option.kind == OptionKind::number) {
        errno = 0;
        char* end = nullptr;
        double value = std::strtod(text.c_str(), &end);
        // strtod accepts "inf" and "nan" and turns 1e999 into infinity; JSON has no form for
        // these, so isfinite refuses them.
        if (text.empty() || *end != '\0' || !std::isfinite(value)) throw ClientUsageError(what + "a number, not '" + text + "'");
        return value;
    }
    // Text stays a JSON string even when it looks like a number: --value 007 sends "007", not 7.
    return text;
}

}  // namespace

// Built on the first call and kept until the program ends. The vector is const, so pointers to its
// entries stay valid, which findCommand and Invocation::command depend on.
const std::vector<CommandSpec>& commandTable() {
    static const std::vector<CommandSpec> table = buildTable();
    return table;
}

// Compares the whole name, case included, and returns a pointer into the table that the caller
// must not free, or null for an unknown name.
const CommandSpec* findCommand(const std::string& name) {
    for (const auto& command : commandTable()) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// Expects the command in words[0] and its options after it, with the connection options already
// removed. The same words in another order give the same parameters, except that a repeated option
// keeps its last value.
Invocation parseInvocation(const std::vector<std::string>& words) {
    if (words.empty()) throw ClientUsageError("no command given; run computer-use --help for the list");
    if (words[0] == "help" && words.size() > 1) {
        // Rewrites {"help", "click"} as {"click", "--help"}, so both spellings take one path;
        // words after the second are dropped.
        return parseInvocation({words[1], "--help"});
    }
    Invocation invocation;
    invocation.command = findCommand(words[0]);
    if (!invocation.command) {
        throw ClientUsageError("unknown command '" + words[0] + "'; run computer-use --help for the list");
    }
    for (size_t i = 1; i < words.size(); ++i) {
        const OptionWord word = OptionWord::split(words[i]);
        if (word.flag == "--help" || word.flag == "-h") {
            // Asking for help does not end the loop: later words are still checked, so an unknown
            // option after --help throws all the same.
            invocation.help = true;
            continue;
        }
        const OptionSpec* option = nullptr;
        for (const auto& candidate : invocation.command->options) {
            // Matches the part before "=", so --x=10 finds --x. A word that is no option keeps its
            // full text as flag, matches nothing and is refused below; commands take no positional
            // arguments.
            if (candidate.flag == word.flag) option = &candidate;
        }
        if (!option) {
            throw ClientUsageError(invocation.command->name + " does not take '" + words[i] +
                                   "'; run computer-use " + invocation.command->name + " --help");
        }
        if (option->kind == OptionKind::flag) {
            word.requireNoValue();
            // The parameter is sent only when the flag is given; without it the key is absent
            // rather than false.
            invocation.params[option->parameter] = true;
            continue;
        }
        // May advance i past the argument. With {"click", "--x", "10"}, i is 1 on entry and 2
        // afterwards, so the loop does not read "10" as an option.
        const std::string value = word.value(words, i);
        if (option->kind == OptionKind::local) {
            // The branch does not look at the option's parameter name, so a second local option
            // would need its own case here.
            invocation.screenshotOut = value;
        } else {
            invocation.params[option->parameter] = parseValue(*option, value);
        }
    }
    // Skipped for help, so that click --help works without --app.
    if (!invocation.help) checkRequiredOptions(invocation);
    return invocation;
}

nlohmann::json requestParams(const Invocation& invocation, bool rawJson) {
    nlohmann::json params = invocation.params;
    if (invocation.screenshotOut || rawJson || params.contains("noScreenshot")) return params;
    for (const OptionSpec& option : invocation.command->options) {
        if (option.parameter == "noScreenshot") params["noScreenshot"] = true;
    }
    return params;
}

// Separates the connection options from the command in one pass. For --json click --app Notes,
// rawJson becomes true and rest holds click, --app and Notes, which parseInvocation then reads.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    std::vector<std::string> rest;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const OptionWord word = OptionWord::split(arguments[i]);
        // Tested before the other options: once serve is the first collected word, later words
        // such as --socket or --help belong to it and must not be taken here. Connection options
        // before serve are still read here.
        if (!rest.empty() && rest[0] == "serve") {
            rest.push_back(arguments[i]);  // serve reads its own options
        } else if (word.flag == "--socket") {
            parsed.connection.socketPath = word.value(arguments, i);
        } else if (word.flag == "--token-file") {
            parsed.connection.tokenFile = word.value(arguments, i);
        } else if (word.flag == "--timeout") {
            parsed.connection.timeout = parseTimeout(word.value(arguments, i));
        } else if (word.flag == "--json") {
            word.requireNoValue();
            parsed.connection.rawJson = true;
        } else if (word.flag == "--repl") {
            word.requireNoValue();
            parsed.repl = true;
        } else if (word.flag == "--version" && rest.empty()) {
            // Counts only before a command. After one, --version lands in rest and parseInvocation
            // refuses it, while --help lands there and asks for that command's help.
            parsed.version = true;
        } else if ((word.flag == "--help" || word.flag == "-h" || word.flag == "help") && rest.empty()) {
            if (word.flag == "help" && i + 1 < arguments.size()) {
                // With a word after it, help is kept so that parseInvocation can show that
                // command's help; as the last word it means general help.
                rest.push_back(arguments[i]);
            } else {
                parsed.help = true;
            }
        } else {
            rest.push_back(arguments[i]);
        }
    }
    // Returns before the command is looked at, so --help click shows the general help and ignores
    // click.
    if (parsed.help || parsed.version) return parsed;
    if (parsed.repl && !rest.empty()) throw ClientUsageError("--repl takes no command; type commands at its prompt");
    if (!rest.empty() && rest[0] == "serve") {
        // Drops the word serve itself: serve --scene a gives {"--scene", "a"}. A plain serve gives
        // an empty vector, and it is the optional being set that marks the request.
        parsed.serveArguments = std::vector<std::string>(rest.begin() + 1, rest.end());
        return parsed;
    }
    // serve has no row in the command table, so parseInvocation would call it unknown; its help is
    // requested through its own arguments instead.
    if (rest == std::vector<std::string>{"help", "serve"}) {
        parsed.serveArguments = std::vector<std::string>{"--help"};
        return parsed;
    }
    if (!rest.empty()) parsed.invocation = parseInvocation(rest);
    // Only the prompt mode may go on without a command.
    if (!parsed.repl && !parsed.invocation) {
        throw ClientUsageError("no command given; run computer-use --help for the list");
    }
    return parsed;
}

// Walks the line once, holding the open quote character in quote, or 0 outside quotes. Quotes join
// with the text beside them: --text "a b"c gives the two words --text and a bc.
std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string current;
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < line.size()) {
                // Takes the next character as it is, so \n inside double quotes yields the letter
                // n. Within single quotes a backslash is ordinary text, as is one at the very end
                // of the line.
                current += line[++i];
            } else {
                current += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
            // Marks the word as begun even if nothing follows inside the quotes, so "" yields an
            // empty word; testing current for emptiness would lose it.
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            current += line[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord) words.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            current.clear();
            inWord = false;
        } else {
            current += c;
            inWord = true;
        }
    }
    if (quote) throw ClientUsageError("unterminated quote");
    // Stores the last word when no blank follows it.
    if (inWord) words.push_back(std::move(current));
    return words;
}

std::string generalHelp() {
    std::ostringstream out;
    out << "usage: computer-use [--socket PATH] [--token-file PATH] [--timeout SECONDS] [--json] <command> [options]\n"
           "       computer-use [--socket PATH] [--token-file PATH] [--timeout SECONDS] [--json] --repl\n"
           "       computer-use serve [--scene FILE]\n"
           "       computer-use mcp [--spawn [--scene FILE]] [--socket PATH] [--token-file PATH]\n"
           "       computer-use record --app APP [--window-id N] --out SCENE.json (run record --help)\n"
           "       computer-use help [<command>] | --version\n"
           "\n"
           "Drives a running corvane-computer-use-macos provider over its socket.\n"
           "The socket and the token come from --socket and --token-file, or from the environment variables\n"
           "CORVANE_COMPUTER_USE_SOCKET and CORVANE_COMPUTER_USE_TOKEN_FILE; `computer-use serve` starts a\n"
           "provider to try by hand and prints them. --json prints the provider's raw response line; --repl reads\n"
           "one command per line; --timeout bounds each request (default "
        << defaultRequestTimeout.count() / 1000
        << " s).\nOptions take their value as --opt value or --opt=value.\n"
           "Exit status: 0 success, 1 the provider answered with an error, 2 a command line or local file\n"
           "the client cannot use, 3 the provider cannot be reached or the token file cannot be read.\n"
           "\n"
           "Environment:\n"
           "  CORVANE_COMPUTER_USE_SOCKET      the provider's socket path (when --socket is not given)\n"
           "  CORVANE_COMPUTER_USE_TOKEN_FILE  the file holding the provider's token (when --token-file is not given)\n"
           "  CORVANE_COMPUTER_USE_SCENE       the scene file a provider started by serve or mcp --spawn serves\n"
           "                                   (--scene sets it); without it, the embedded default desktop\n"
           "  CORVANE_COMPUTER_USE_BACKEND     native: serve and mcp --spawn start a provider on this Linux desktop\n"
           "  TMPDIR                           where serve and mcp --spawn make their private directory (else /tmp)\n"
           "\n"
           "Commands:\n";
    for (const auto& command : commandTable()) {
        out << "  " << command.name << std::string(command.name.size() < 26 ? 26 - command.name.size() : 1, ' ')
            << command.summary << "\n";
    }
    out << "\nRun computer-use <command> --help for a command's options.\n";
    return out.str();
}

// Lists options in table order, each with a placeholder for its kind; flag options get none, since
// they take no value.
std::string commandHelp(const CommandSpec& command) {
    std::ostringstream out;
    out << "usage: computer-use " << command.name << (command.options.empty() ? "" : " [options]") << "\n\n"
        << command.summary << " (method " << command.method << ").\n";
    if (!command.options.empty()) out << "\nOptions:\n";
    for (const auto& option : command.options) {
        std::string left = option.flag;
        if (option.kind == OptionKind::integer) left += " N";
        if (option.kind == OptionKind::number) left += " X";
        if (option.kind == OptionKind::text) left += " TEXT";
        if (option.kind == OptionKind::local) left += " FILE";
        // The placeholder counts toward the column: "--app TEXT" has 10 characters and gets 16
        // blanks.
        out << "  " << left << std::string(left.size() < 26 ? 26 - left.size() : 1, ' ') << option.help
            << (option.required ? " (required)" : "") << "\n";
    }
    return out.str();
}

}  // namespace corvane::client
