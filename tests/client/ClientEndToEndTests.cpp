#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/AgentClient.hpp"

namespace {

namespace fs = std::filesystem;

// The status stays -1 unless the client ended by a normal exit, so it cannot be mistaken for one
// of the client's own statuses.
struct ClientRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as empty text, so a missing output file shows up as a failed
// comparison.
std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Makes one shell word of any text, including an empty one, which becomes '' and so is not lost
// from the command.
std::string quoted(const std::string& word) {
    std::string result = "'";
    // Nothing can be escaped inside single quotes, so a quote in the text closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (char c : word) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

/// A provider in agent mode on a scene, with its socket and token in a private directory.
class ProviderProcess {
public:
    explicit ProviderProcess(const std::string& scene) {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal. The directory it makes is accessible to its owner alone.
        char pattern[] = "/tmp/cu-client-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        // The stream is a temporary that is closed at the end of the statement, so the token is on
        // disk before the provider starts and reads it.
        std::ofstream(directory_ / "token") << "sesame\n";
        std::ofstream(directory_ / "wrong") << "open-barley\n";
        pid_ = ::fork();
        // The scene variable is set in the child alone, so the test process keeps its own
        // environment. If the exec fails, _exit ends the child at once, without running the exit
        // handlers and buffers it inherited from the test program.
        if (pid_ == 0) {
            ::setenv("CORVANE_COMPUTER_USE_SCENE", scene.c_str(), 1);
            ::execl(CORVANE_EXECUTABLE, CORVANE_EXECUTABLE, "--agent", socket().c_str(), "--token-file",
                    (directory_ / "token").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The socket file appearing is taken as the sign that the provider is up. The wait lasts
        // at most 500 * 10 ms = 5 seconds, and the constructor returns either way.
        for (int i = 0; i < 500 && !fs::exists(socket()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~ProviderProcess() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        // The directory is removed last, because the provider has its socket in there for as long
        // as it runs.
        fs::remove_all(directory_);
    }

    std::string socket() const { return (directory_ / "provider.sock").string(); }
    std::string token() const { return (directory_ / "token").string(); }
    // The file is readable and holds a proper token, just not this provider's, so the refusal has
    // to come from the provider and not from the client's reading.
    std::string wrongToken() const { return (directory_ / "wrong").string(); }
    const fs::path& directory() const { return directory_; }
    pid_t pid() const { return pid_; }

    /// Runs the client with these arguments (and this standard input), against this provider.
    ClientRun client(const std::vector<std::string>& arguments, const std::string& input = "") const {
        // Assignments in front of a shell command hold for that command alone. They act as
        // defaults: a test can still pass --socket or --token-file to point the client elsewhere.
        std::string command = std::string("CORVANE_COMPUTER_USE_SOCKET=") + quoted(socket()) +
                              " CORVANE_COMPUTER_USE_TOKEN_FILE=" + quoted(token()) + " " + CORVANE_CLIENT_EXECUTABLE;
        for (const auto& argument : arguments) command += " " + quoted(argument);
        // The file is rewritten for each run, so no input from an earlier run is left, and an
        // empty input means an immediate end of file. Runs on one provider share these file names
        // and therefore have to follow one another.
        std::ofstream(directory_ / "stdin") << input;
        command += " <" + quoted((directory_ / "stdin").string()) + " >" + quoted((directory_ / "stdout").string()) +
                   " 2>" + quoted((directory_ / "stderr").string());
        ClientRun run;
        const int raw = std::system(command.c_str());
        // system() returns a wait status, not the exit status, so it has to be unpacked before it
        // can be compared.
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = readFile(directory_ / "stdout");
        run.err = readFile(directory_ / "stderr");
        return run;
    }

private:
    fs::path directory_;
    pid_t pid_ = -1;
};

// The applications, process numbers and element indices that the tests expect come from this
// scene, so changing it means changing them as well.
const std::string scene = std::string(CORVANE_TEST_DATA_DIR) + "/client/scenes/client.json";

TEST(ClientEndToEnd, HandshakeAndListingsReadAsText) {
    ProviderProcess provider(scene);
    ClientRun handshake = provider.client({"handshake"});
    EXPECT_EQ(handshake.status, 0) << handshake.err;
    // Just the first line is compared; the handshake may print more below it.
    EXPECT_EQ(handshake.out.substr(0, handshake.out.find('\n')),
              "corvane-computer-use-macos 1.0.0 (protocol 1, platform darwin)");

    ClientRun apps = provider.client({"list-apps"});
    EXPECT_EQ(apps.status, 0) << apps.err;
    EXPECT_EQ(apps.out, "Ledger (org.example.ledger, pid 41)\nAlmanac (org.example.almanac, pid 42)\n");

    ClientRun raw = provider.client({"--json", "list-apps"});
    EXPECT_EQ(raw.status, 0);
    // rfind with position 0 can match at the very start alone, so this tests for a prefix. It ends
    // inside the array and leaves the entries' fields open.
    EXPECT_EQ(raw.out.rfind(R"({"id":1,"ok":true,"result":{"apps":[)", 0), 0u) << raw.out;
}

// The exit status tells the kinds of failure apart: 2 for a mistake in the words, 1 for an error
// answered by the provider and 3 for a provider that cannot be reached.
TEST(ClientEndToEnd, FailuresSayWhatWentWrongWithTheirOwnStatus) {
    ProviderProcess provider(scene);

    // The unknown option is caught by the client's own parser, and the message stays plain text
    // even with --json.
    ClientRun providerError = provider.client({"--json", "handshake", "--bogus"});
    EXPECT_EQ(providerError.status, 2);
    EXPECT_EQ(providerError.err, "computer-use: handshake does not take '--bogus'; run computer-use handshake --help\n");

    ClientRun wrongToken = provider.client({"--token-file", provider.wrongToken(), "list-apps"});
    EXPECT_EQ(wrongToken.status, 1);
    // An error from the provider is printed as its code and message, without the "computer-use:"
    // prefix that the client puts before its own errors.
    EXPECT_EQ(wrongToken.err, "permission_denied: invalid computer-use agent token\n");
    EXPECT_EQ(wrongToken.out, "");

    ClientRun noSocket = provider.client({"--socket", (provider.directory() / "absent.sock").string(), "handshake"});
    EXPECT_EQ(noSocket.status, 3);
    EXPECT_EQ(noSocket.err, "computer-use: no provider socket at " + (provider.directory() / "absent.sock").string() +
                                " (is the provider running?)\n");

    // A socket file that nobody listens on any more.
    const std::string stale = (provider.directory() / "stale.sock").string();
    // The socket file has to exist, or the client would report a missing socket instead of a
    // refused connection.
    ASSERT_TRUE(corvane::testing::leaveStaleSocket(stale));
    ClientRun refused = provider.client({"--socket", stale, "handshake"});
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, "computer-use: the provider at " + stale + " refused the connection (it is not running)\n");
}

// A click on an element goes through accessibility, while a click at coordinates is synthetic
// input. Both come back unverified, which is a remark in the output and no failure: the session
// still ends with status 0.
TEST(ClientEndToEnd, ClickPrintsTheActionLineAboveTheNewTreeText) {
    ProviderProcess provider(scene);
    ClientRun session = provider.client(
        {"--repl"}, "get-app-state --app Ledger --no-screenshot\n"
                    "click --app Ledger --element-index 2 --no-screenshot\n"
                    "click --app Ledger --x 50 --y 92 --no-screenshot\n");
    EXPECT_EQ(session.status, 0) << session.err;
    EXPECT_NE(session.out.find("\t2 button Add\n"), std::string::npos) << session.out;
    // The newline in front and the "App=" right after pin the action line as a whole line directly
    // above the new tree.
    EXPECT_NE(session.out.find("\naccessibility via AXPress, background: unverified, suspected_noop\nApp=org.example.ledger"),
              std::string::npos)
        << session.out;
    EXPECT_NE(session.out.find("\nsynthetic, background: unverified, synthetic_input\nApp=org.example.ledger"),
              std::string::npos)
        << session.out;
}

// The commands share one session, so the value set on element 3 must still be part of the state
// printed afterwards. Scroll and drag carry no verification, so their line ends after the
// delivery.
TEST(ClientEndToEnd, SetValueSecondaryActionsScrollAndDragPrintTheirActionLines) {
    ProviderProcess provider(scene);
    ClientRun session = provider.client({"--repl"}, "get-app-state --app Ledger --no-screenshot\n"
                                                    "set-value --app Ledger --element-index 3 --value rent\n"
                                                    "perform-secondary-action --app Ledger --element-index 2 --action press\n"
                                                    "scroll --app Ledger --direction down --pages 2 --x 50 --y 50\n"
                                                    "drag --app Ledger --from-x 10 --from-y 10 --to-x 60 --to-y 30\n");
    EXPECT_EQ(session.status, 0) << session.err;
    for (const char* line : {"\naccessibility via AXSetValue, background: verified (value)\nApp=org.example.ledger",
                             "\naccessibility via AXPress, background: unverified, suspected_noop\nApp=",
                             "\nsynthetic, background\nApp="}) {
        EXPECT_NE(session.out.find(line), std::string::npos) << line << " in\n" << session.out;
    }
    EXPECT_NE(session.out.find("Memo, Value: rent"), std::string::npos) << session.out;
}

// The steps build on one another: cmd+a selects the field's text, so the paste replaces it and the
// field reads "Food" instead of keeping the typed "Rent". The quotes around the words are removed
// when the prompt's line is split.
TEST(ClientEndToEnd, KeyboardCommandsPrintTheActionLineAboveTheNewTreeText) {
    ProviderProcess provider(scene);
    ClientRun session = provider.client(
        {"--repl"}, "type-text --app Ledger --text 'Rent' --no-screenshot\n"
                    "hotkey --app Ledger --key cmd+a --no-screenshot\n"
                    "paste-text --app Ledger --text 'Food' --no-screenshot\n"
                    "press-key --app Ledger --key return --no-screenshot\n");
    EXPECT_EQ(session.status, 0) << session.err;
    // The first three texts are action lines; the last checks the paste by its effect on the tree.
    for (const char* shown : {"\naccessibility via AXReplaceSelection, background: verified (focusedText)\nApp=",
                              "\naccessibility via AXSelectAll, background: verified (selection)\nApp=",
                              "\nsynthetic via pressKey, background: unverified, synthetic_input\nApp=",
                              "text field (settable) Memo, Value: Food\n"}) {
        EXPECT_NE(session.out.find(shown), std::string::npos) << shown << " in\n" << session.out;
    }
}

// A recording session through the client: the scene it writes answers the session's requests as the provider did,
// which the client checks itself by replaying the session on a provider of its own serving that scene.
TEST(ClientEndToEnd, RecordingSessionWritesASceneThatReplaysIt) {
    ProviderProcess provider(std::string(CORVANE_SOURCE_DIR) + "/scenes/default.json");
    const fs::path script = provider.directory() / "session.txt";
    std::ofstream(script) << "# the General window's check box and slider\n"
                             R"({"method": "getAppState", "params": {"app": "Preferences", "noScreenshot": true}})" "\n"
                             R"({"method": "click", "params": {"app": "Preferences", "elementIndex": 1}})" "\n"
                             R"({"method": "setValue", "params": {"app": "Preferences", "elementIndex": 2, "value": "70"}})" "\n";
    const fs::path out = provider.directory() / "prefs.json";
    ClientRun run = provider.client({"record", "--app", "Preferences", "--no-screenshot", "--out", out.string(),
                                     "--actions", "--script", script.string()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("a replay of the scene reproduces every request"), std::string::npos) << run.out;
    const nlohmann::json actions = nlohmann::json::parse(readFile(provider.directory() / "prefs.actions.json"));
    ASSERT_EQ(actions["steps"].size(), 3u);
    EXPECT_NE(actions["steps"][2]["treeAfter"].get<std::string>().find("70"), std::string::npos);
    EXPECT_TRUE(actions["unreproduced"].empty());
    EXPECT_NE(readFile(out).find(R"("on":{"AXPress")"), std::string::npos);

    ClientRun unreadable = provider.client({"record", "--app", "Preferences", "--out", out.string(), "--actions",
                                            "--script", (provider.directory() / "missing.txt").string()});
    EXPECT_EQ(unreadable.status, 2) << unreadable.err;
}

// A mistake at the prompt is reported and the session goes on, so the second list-apps still
// answers.
TEST(ClientEndToEnd, ReplKeepsOneSessionAndEndsWithTerminate) {
    ProviderProcess provider(scene);
    ClientRun session = provider.client({"--repl"}, "handshake\n\nlist-apps --app x\nlist-apps\nterminate\nlist-apps\n");
    EXPECT_EQ(session.status, 0) << session.err;
    EXPECT_NE(session.out.find("corvane-computer-use-macos 1.0.0"), std::string::npos);
    EXPECT_NE(session.out.find("Ledger (org.example.ledger, pid 41)"), std::string::npos);
    EXPECT_NE(session.out.find("the provider is terminating"), std::string::npos);
    // The whole error output is compared, which shows that neither the blank line nor the command
    // after terminate adds a message.
    EXPECT_EQ(session.err, "computer-use: list-apps does not take '--app'; run computer-use list-apps --help\n");
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(provider.pid(), &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
