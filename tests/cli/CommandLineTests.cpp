/*
 * Checks the program's command line at two levels: by starting the built executable and comparing
 * its exit status and both output streams, and by calling the parser and the token reader
 * in-process. The process tests work from a table or from random lists, with "{dir}" in an
 * argument standing for a temporary directory that is filled in just before the start. Parsing
 * agent mode reads the token file itself, so that file has to be written before parse is called. A
 * token refused in agent mode ends as a usage error with exit status 2.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ComputerUseMacOS/CommandLine.hpp"
#include "support/RunProcess.hpp"

namespace corvane {
namespace {

using testing::ProcessResult;
using testing::runProcess;
using testing::TemporaryDirectory;

/// The permission window modes run without a display here (the window tests start their own).
const std::string noDisplay = "corvane-computer-use-macos: cannot open the permission window: DISPLAY is not set\n";

/// Replaces "{dir}" in an argument with the test's directory.
std::vector<std::string> withDirectory(std::vector<std::string> arguments, const std::string& directory) {
    // The list arrives by value, so the caller's row keeps its placeholders and can still be shown
    // after the run.
    for (std::string& argument : arguments) {
        // 5 is the length of "{dir}", and just the first occurrence in an argument is replaced:
        // with the directory /tmp/t, "{dir}/socket" becomes "/tmp/t/socket".
        if (auto at = argument.find("{dir}"); at != std::string::npos) argument.replace(at, 5, directory);
    }
    return arguments;
}

// Rows fill the members by position, expected standard error before standard output. Both are
// strings, so swapping them in a row still compiles.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string standardError;
    std::string standardOutput;
    int exitStatus;
};

// The first argument alone selects the mode: "--locale zh --permissions" gets the general usage
// text although a valid mode follows. Exit status 13 stands for no usable mode, 2 for a mode that
// lacks something it needs, 1 for a window that cannot open and 0 for success.
TEST(CommandLineExecutable, ModesUsageTextsAndExitStatuses) {
    const std::string general(generalUsageText);
    const std::string agentUsage(agentUsageText);
    const std::string tokenRequired(tokenRequiredText);
    const std::string fileUsage(statusFileUsageText);
    const std::string granted = "{\"accessibility\":\"granted\",\"screenshots\":\"granted\"}\n";
    // The token file rows differ in what is wrong with the file but expect one and the same text,
    // so a caller cannot tell an absent file from a blank or binary one by the output.
    const std::vector<CommandLineCase> cases = {
        {"no arguments", {}, general, "", 13},
        {"unknown mode", {"--help"}, general, "", 13},
        {"modes are case-sensitive", {"--Agent", "s"}, general, "", 13},
        {"empty first argument", {""}, general, "", 13},
        {"locale first", {"--locale", "zh", "--permissions"}, general, "", 13},
        {"agent alone", {"--agent"}, agentUsage, "", 2},
        {"agent without token file", {"--agent", "{dir}/socket"}, tokenRequired, "", 2},
        {"token file as last argument", {"--agent", "{dir}/socket", "--token-file"}, tokenRequired, "", 2},
        {"missing token file", {"--agent", "{dir}/socket", "--token-file", "{dir}/absent"}, tokenRequired, "", 2},
        {"blank token file", {"--agent", "{dir}/socket", "--token-file", "{dir}/blank"}, tokenRequired, "", 2},
        {"empty token file", {"--agent", "{dir}/socket", "--token-file", "{dir}/empty"}, tokenRequired, "", 2},
        {"binary token file", {"--agent", "{dir}/socket", "--token-file", "{dir}/binary"}, tokenRequired, "", 2},
        {"directory as token file", {"--agent", "{dir}/socket", "--token-file", "{dir}"}, tokenRequired, "", 2},
        {"status file without path", {"--permission-status-file"}, fileUsage, "", 2},
        {"permission window", {"--permissions"}, noDisplay, "", 1},
        {"permission window with kind and locale",
         {"--permission", "screen-recording", "--locale", "zh_CN"},
         noDisplay,
         "",
         1},
        {"permission status", {"--permission-status"}, "", granted, 0},
        {"permission status ignores further arguments", {"--permission-status", "x", "--locale"}, "", granted, 0},
    };
    TemporaryDirectory directory;
    // U+2028 and U+00A0 are mixed in because trimming that knew just ASCII white space would leave
    // them over and take them for a token.
    directory.write("blank", " \t\n\u2028\u00a0\r\n");
    directory.write("empty", "");
    // The explicit length keeps the zero byte and what follows it; built from the literal alone,
    // the string would end after two bytes.
    directory.write("binary", std::string("\xff\xfe\x00\x80\xc0", 5));
    for (const CommandLineCase& row : cases) {
        SCOPED_TRACE(row.name);
        // DISPLAY is passed empty so that the window rows fail alike on a machine that has a
        // display. The expected message shows that an empty value counts as not set.
        auto result = runProcess(CORVANE_EXECUTABLE, withDirectory(row.arguments, directory.path()), {"DISPLAY="});
        EXPECT_EQ(result.standardError, row.standardError);
        EXPECT_EQ(result.standardOutput, row.standardOutput);
        EXPECT_EQ(result.exitStatus, row.exitStatus);
    }
}

// The scene named here does not exist, so getting the scene error instead of the token text proves
// that the token was read and accepted first.
TEST(CommandLineExecutable, AgentModeLoadsTheSceneAfterTheTokenIsAccepted) {
    TemporaryDirectory directory;
    const std::string token = directory.write("token", "abc\n");
    auto result = runProcess(CORVANE_EXECUTABLE, {"--agent", directory.path() + "/socket", "--token-file", token},
                             {"CORVANE_COMPUTER_USE_SCENE=" + directory.path() + "/absent.json"});
    // A refused token exits with 2 as well, so the status cannot tell the two failures apart; the
    // message below does.
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardError,
              "corvane-computer-use-macos: " + directory.path() + "/absent.json: cannot read the scene file\n");
    EXPECT_EQ(result.standardOutput, "");
}

TEST(CommandLineExecutable, NoArgumentListCrashesIt) {
    // Random lists drawn from every option and a few hostile values. Each run gets a fresh directory, so no
    // status file written by one run can serve as the token of another: agent mode never starts a server here.
    const std::vector<std::string> pool = {
        "--agent", "--token-file", "--permissions", "--permission", "--permission-status", "--permission-status-file",
        "--locale", "zh", "accessibility", "screen", "", "-", "{dir}", "{dir}/absent", "{dir}/out.json",
        std::string("\xff\xfe"), std::string(5000, 'x'), "\u2028", "/dev/null"};
    // The seed is fixed and the draws use the raw generator with a remainder, not a library
    // distribution, so the same lists come up on each run and a failure can be repeated.
    std::mt19937 random(20261216);
    for (int run = 0; run < 60; ++run) {
        std::vector<std::string> arguments;
        // The remainder gives lists of 0 to 5 words, which includes starting with no arguments.
        const int count = static_cast<int>(random() % 6);
        for (int i = 0; i < count; ++i) arguments.push_back(pool[random() % pool.size()]);
        TemporaryDirectory directory;
        auto result = runProcess(CORVANE_EXECUTABLE, withDirectory(arguments, directory.path()), {}, directory.path());
        std::string shown;
        // The words are shown with "{dir}" still in place and cut to 40 characters, which keeps
        // the 5000-character one from flooding the report.
        for (const std::string& argument : arguments) shown += "[" + argument.substr(0, 40) + "] ";
        SCOPED_TRACE(shown);
        // A process killed by a signal has no exit status of its own, so the signal is checked
        // separately from the four statuses accepted below.
        EXPECT_EQ(result.signal, 0);
        EXPECT_TRUE(result.exitStatus == 0 || result.exitStatus == 1 || result.exitStatus == 2 ||
                    result.exitStatus == 13)
            << result.exitStatus;
    }
}

// A missing or unknown kind is no error: the mode stays permissionWindow and the kind is left
// unset. Kinds are case-sensitive, and "screenshots", "screen" and "screen-recording" mean the
// same one. The word after the first --locale is its value even if it looks like an option, so
// "--locale --locale b" yields the locale "--locale".
TEST(CommandLineParse, PermissionKindAndLocale) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<PermissionKind> kind;
        std::optional<std::string> locale;
    };
    const std::vector<Case> cases = {
        {{"--permission"}, std::nullopt, std::nullopt},
        {{"--permission", "Accessibility"}, std::nullopt, std::nullopt},
        {{"--permission", "accessibility"}, PermissionKind::accessibility, std::nullopt},
        {{"--permission", "screenshots"}, PermissionKind::screenshots, std::nullopt},
        {{"--permission", "screen"}, PermissionKind::screenshots, std::nullopt},
        {{"--permission", "screen-recording", "--locale", "zh_CN"}, PermissionKind::screenshots, "zh_CN"},
        {{"--permission", "--locale", "en"}, std::nullopt, "en"},
        {{"--permissions", "--locale"}, std::nullopt, std::nullopt},
        {{"--permissions", "--locale", "a", "--locale", "b"}, std::nullopt, "a"},
        {{"--permissions", "--locale", "--locale", "b"}, std::nullopt, "--locale"},
    };
    for (const Case& row : cases) {
        // The second word tells most rows apart, since the first is one of two modes; a row with a
        // single word falls back to that word.
        SCOPED_TRACE(row.arguments.size() > 1 ? row.arguments[1] : row.arguments[0]);
        const CommandLine command = CommandLine::parse(row.arguments);
        EXPECT_EQ(command.mode, CommandLine::Mode::permissionWindow);
        EXPECT_EQ(command.initialPermission, row.kind);
        EXPECT_EQ(command.permissionLocale, row.locale);
    }
}

// Options are found in any order after the socket path, and the token arrives trimmed: "  s3cret
// \n" becomes "s3cret".
TEST(CommandLineParse, AgentTakesTheSecondArgumentAsSocketWhateverItHolds) {
    TemporaryDirectory directory;
    const std::string token = directory.write("token", "  s3cret \n");
    const CommandLine plain = CommandLine::parse({"--agent", "/tmp/a.sock", "--locale", "zh", "--token-file", token});
    EXPECT_EQ(plain.mode, CommandLine::Mode::agent);
    EXPECT_EQ(plain.socketPath, "/tmp/a.sock");
    EXPECT_EQ(plain.token, "s3cret");
    EXPECT_EQ(plain.permissionLocale, "zh");

    // The word "--token-file" serves twice here: it is taken as the socket path and still
    // introduces the token file. Without the second use there would be no token and the mode would
    // be usageError.
    const CommandLine odd = CommandLine::parse({"--agent", "--token-file", token});
    EXPECT_EQ(odd.mode, CommandLine::Mode::agent);
    EXPECT_EQ(odd.socketPath, "--token-file");

    // Only the first --token-file counts, even when a later one names a usable file.
    const CommandLine first = CommandLine::parse({"--agent", "s", "--token-file", "/nonexistent", "--token-file", token});
    EXPECT_EQ(first.mode, CommandLine::Mode::usageError);
    EXPECT_EQ(first.exitStatus, 2);
}

// White space is trimmed at both ends by Unicode's notion of it and kept inside. Contents that are
// not valid UTF-8, or that trim to nothing, give no token. The size limit is inclusive:
// maxTokenFileBytes bytes pass and one more is refused.
TEST(TokenFile, ReadAndTrimmed) {
    TemporaryDirectory directory;
    struct Case {
        const char* name;
        std::string contents;
        std::optional<std::string> token;
    };
    const std::vector<Case> cases = {
        {"letters and a newline", "abc\n", "abc"},
        {"unicode white space and separators", "\u2028\u3000 abc\u00a0\t\r\n\u0085", "abc"},
        {"inner white space stays", " a b\nc ", "a b\nc"},
        {"non-ascii token", "\u00e9t\u00e9\n", "\u00e9t\u00e9"},
        {"only white space", " \n\t\u2029", std::nullopt},
        {"empty", "", std::nullopt},
        {"invalid utf-8", "abc\xff", std::nullopt},
        {"truncated sequence", "abc\xe2\x80", std::nullopt},
        {"encoded surrogate", "\xed\xa0\x80", std::nullopt},
        {"as large as allowed", std::string(maxTokenFileBytes, 'k'), std::string(maxTokenFileBytes, 'k')},
        {"larger than allowed", std::string(maxTokenFileBytes + 1, 'k'), std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(readToken(directory.write("token", row.contents)), row.token);
    }
    // Paths that cannot be read as a file give the same empty result as bad contents; readToken
    // does not say which it was.
    EXPECT_EQ(readToken(directory.path()), std::nullopt);
    EXPECT_EQ(readToken(directory.path() + "/absent"), std::nullopt);
    EXPECT_EQ(readToken(""), std::nullopt);
    EXPECT_EQ(readToken("/dev/zero"), std::nullopt);  // endless, bounded by the size limit
}

TEST(TokenFile, APipeMustDeliverItsTokenWithinTheDeadline) {
    TemporaryDirectory directory;
    const std::string fifo = directory.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // Nobody ever writes: refused after the deadline instead of blocking the start for ever.
    const auto started = std::chrono::steady_clock::now();
    const TokenFile::Result silent = TokenFile::read(fifo, std::chrono::milliseconds(200));
    EXPECT_EQ(silent.problem, TokenFile::Problem::timedOut);
    // The bound is ten times the 200 ms deadline, which leaves room for a slow machine while still
    // catching a read that blocks.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    // A writer that comes a little later is waited for.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Opening a FIFO for writing blocks until some reader has it open, so this thread relies
        // on the read below to get past this line.
        const int descriptor = open(fifo.c_str(), O_WRONLY);
        EXPECT_EQ(write(descriptor, "abc\n", 4), 4);
        // Closing the last writing end gives the reader its end of file, which tells it that the
        // token is complete.
        close(descriptor);
    });
    EXPECT_EQ(TokenFile::read(fifo).token, "abc");
    // The thread uses fifo by reference, and destroying a thread that was not joined would
    // terminate the test program.
    writer.join();

    // The executable says so the way it says it for an empty file.
    const ProcessResult agent =
        runProcess(CORVANE_EXECUTABLE, {"--agent", directory.file("socket"), "--token-file", fifo});
    // The writer is gone by now, so the executable meets a silent pipe again and has to give up by
    // its own deadline.
    EXPECT_EQ(agent.exitStatus, 2);
    EXPECT_EQ(agent.standardError, tokenRequiredText);
}

}  // namespace
}  // namespace corvane
