#include "ComputerUseClient/ClientServe.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "ComputerUseClient/ClientCommand.hpp"
#include "ComputerUseClient/ClientConnection.hpp"
#include "ComputerUseClient/ClientOptions.hpp"

namespace corvane::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int exitUsage = 2;
constexpr int exitUnreachable = 3;
constexpr const char* providerName = "corvane-computer-use-macos";
constexpr std::size_t maxSocketPathLength = 103;
/// Well inside the provider's idle deadline (600 s), so that the session never times out while serving.
constexpr auto keepAliveInterval = 60s;
constexpr auto startDeadline = 10s;
// Besides bounding the wait after "terminate", this is passed to the session's connection, so a
// change here affects both.
constexpr auto stopDeadline = 5s;

// Carries the exit status along with the message, because a failure here can be the user's to mend
// (2) or the provider's (3).
class ServeError : public std::runtime_error {
public:
    ServeError(const std::string& message, int status) : std::runtime_error(message), status(status) {}
    int status;
};

std::string systemError() { return std::strerror(errno); }

// Wraps the text in single quotes, where the shell expands nothing. A quote inside has to close
// the string, add an escaped quote and open it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

/// The provider next to this client, where a build or an installation puts both; else the one on PATH.
std::string providerExecutable() {
    std::error_code error;
    // The link names the running binary itself, so the neighbour is found however the client was
    // started, through PATH or a relative path.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path sibling = self.parent_path() / providerName;
        if (::access(sibling.c_str(), X_OK) == 0) return sibling.string();
    }
    // A bare name without a slash makes execlp search PATH in the child.
    return providerName;
}

/// The directory of this client, so that the other shell can call it by its bare name.
std::optional<std::string> clientDirectory() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return self.parent_path().string();
}

// Draws 32 bytes from the kernel's random source and writes each as two hex digits, giving 64
// characters that need no escaping in a text file. The call may be interrupted or return fewer
// bytes than asked, so the loop continues from `filled` until the buffer is full.
std::string freshToken() {
    unsigned char random[32];
    std::size_t filled = 0;
    while (filled < sizeof random) {
        const ssize_t count = ::getrandom(random + filled, sizeof random - filled, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw ServeError("cannot make a token: " + systemError(), exitUnreachable);
        filled += static_cast<std::size_t>(count);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : random) {
        // The high half comes first: the byte 0xA7 becomes "a7".
        token += digits[byte >> 4];
        token += digits[byte & 0x0F];
    }
    return token;
}

/// The private directory with the socket path and the token file; removed with everything in it.
class ServeDirectory {
public:
    ServeDirectory() {
        const char* base = std::getenv("TMPDIR");
        // A relative or empty TMPDIR is passed over in favour of /tmp, so the paths printed for
        // another shell hold in whatever directory that shell is.
        std::string pattern = (base && *base == '/' ? std::string(base) : std::string("/tmp")) + "/computer-use-XXXXXX";
        // mkdtemp replaces the X's in place and creates the directory with access for its owner
        // only, so `pattern` holds the real path afterwards.
        if (!::mkdtemp(pattern.data())) {
            throw ServeError("cannot create a directory for the socket in " + pattern.substr(0, pattern.rfind('/')) +
                                 ": " + systemError(),
                             exitUnreachable);
        }
        path_ = pattern;
        if (socketPath().size() > maxSocketPathLength) {
            // The destructor does not run for an object whose constructor throws, so the directory
            // just made has to be removed here.
            remove();
            throw ServeError("the socket path " + socketPath() + " would be longer than 103 bytes; set TMPDIR to a "
                             "shorter directory", exitUsage);
        }
    }
    ~ServeDirectory() { remove(); }
    ServeDirectory(const ServeDirectory&) = delete;
    ServeDirectory& operator=(const ServeDirectory&) = delete;

    std::string socketPath() const { return path_ + "/provider.sock"; }
    std::string tokenPath() const { return path_ + "/token"; }
    const std::string& path() const { return path_; }

    void writeToken(const std::string& token) const {
        // O_EXCL makes the open fail if the name already exists, and mode 0600 limits the token to
        // its owner from the moment the file appears.
        const int descriptor = ::open(tokenPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const std::string line = token + "\n";
        const bool written =
            descriptor >= 0 && ::write(descriptor, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        // Taken before close, which may overwrite errno.
        const std::string reason = systemError();
        if (descriptor >= 0) ::close(descriptor);
        if (!written) throw ServeError("cannot write the token file " + tokenPath() + ": " + reason, exitUnreachable);
    }

    // An empty path_ means there is nothing left to remove, so a second call does nothing. The
    // error code overload keeps a failed removal from throwing out of the destructor.
    void remove() {
        if (path_.empty()) return;
        std::error_code ignored;
        fs::remove_all(path_, ignored);
        path_.clear();
    }

private:
    std::string path_;
};

/// The provider process: its own process group (so that Ctrl-C reaches only this process, which then ends it
/// in order), and ended by the kernel if this process dies first.
class ProviderChild {
public:
    // Forks and turns the child into the provider. The child gets back the mask from before
    // serve() blocked its signals, because exec keeps the mask and the provider would otherwise
    // start with SIGTERM and the others blocked.
    ProviderChild(const ServeDirectory& directory, const std::optional<std::string>& scene,
                  const sigset_t& originalMask) {
        const std::string executable = providerExecutable();
        // Taken before the fork, so that the child can tell whether its parent is still the same
        // process.
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) throw ServeError("cannot start the provider: " + systemError(), exitUnreachable);
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent died before the death signal was set up, that signal would never come.
            // A changed parent id reveals this, and the child leaves.
            if (::getppid() != parent) ::_exit(127);
            ::sigprocmask(SIG_SETMASK, &originalMask, nullptr);
            // The environment is changed in the child only; this process keeps its own values.
            if (scene) {
                ::setenv("CORVANE_COMPUTER_USE_SCENE", scene->c_str(), 1);
                ::unsetenv("CORVANE_COMPUTER_USE_BACKEND");  // a scene is served by the simulated desktop
            }
            const std::string socket = directory.socketPath();
            const std::string token = directory.tokenPath();
            ::execlp(executable.c_str(), executable.c_str(), "--agent", socket.c_str(), "--token-file", token.c_str(),
                     static_cast<char*>(nullptr));
            // Reached only when exec failed. The message goes straight to the descriptor and _exit
            // skips the stream buffers copied by fork, which could otherwise be written twice. The
            // parent then sees status 127.
            const std::string failed = "computer-use: cannot run " + executable + ": " + systemError() + "\n";
            [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, failed.data(), failed.size());
            ::_exit(127);
        }
    }
    // Kills only a child that has not been reaped: once status_ is set, the system may have given
    // the pid to another process. The wait after the kill collects the child, so no zombie stays
    // behind.
    ~ProviderChild() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            wait(std::nullopt);
        }
    }
    ProviderChild(const ProviderChild&) = delete;
    ProviderChild& operator=(const ProviderChild&) = delete;

    pid_t pid() const { return pid_; }

    /// Whether it has ended, waiting at most `limit` (none: as long as it takes).
    bool wait(std::optional<std::chrono::milliseconds> limit) {
        // A limit of 0 ms checks exactly once without sleeping, unless a signal interrupts the
        // call. Without a limit the deadline is never consulted, since waitpid itself blocks.
        const auto deadline = std::chrono::steady_clock::now() + limit.value_or(0ms);
        while (!status_) {
            int status = 0;
            const pid_t ended = ::waitpid(pid_, &status, limit ? WNOHANG : 0);
            if (ended == pid_) {
                // Storing the status ends the loop and makes later calls return true at once,
                // without asking the system about a pid that is already reaped.
                status_ = status;
            } else if (ended < 0 && errno != EINTR) {
                // Any other failure means there is no such child to wait for. It counts as ended
                // with status 0, as the loop would otherwise never finish.
                status_ = 0;
            } else if (limit && std::chrono::steady_clock::now() >= deadline) {
                return false;
            } else if (limit) {
                std::this_thread::sleep_for(10ms);
            }
        }
        return true;
    }

    // Completes a sentence that begins with "the provider". The raw wait status has to be tested
    // for a signal first, because an exit code is only meaningful for a normal exit.
    std::string endText() const {
        if (!status_) return "is still running";
        if (WIFSIGNALED(*status_)) return "was ended by signal " + std::to_string(WTERMSIG(*status_));
        return "exited with status " + std::to_string(WEXITSTATUS(*status_));
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Accepts nothing but --scene; when it is repeated, the last value wins. Returns none when it is
// absent, which leaves the choice of desktop to the environment.
std::optional<std::string> sceneArgument(const std::vector<std::string>& arguments) {
    std::optional<std::string> scene;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const OptionWord word = OptionWord::split(arguments[i]);
        if (word.flag != "--scene") {
            throw ClientUsageError("serve does not take '" + arguments[i] + "'; run computer-use serve --help");
        }
        scene = word.value(arguments, i);
    }
    if (!scene) return std::nullopt;
    std::error_code error;
    // The path reaches the provider through its environment, and as an absolute path it does not
    // depend on the working directory there.
    const fs::path absolute = fs::absolute(*scene, error);
    if (error || ::access(absolute.c_str(), R_OK) != 0) {
        throw ClientUsageError("cannot read the scene file " + *scene + ": " + systemError());
    }
    return absolute.string();
}

/// Connects once the provider listens; the provider ending first or not listening in time is an error.
ClientConnection connectWhenListening(ProviderChild& provider, const ServeDirectory& directory,
                                      const std::string& token) {
    const auto deadline = std::chrono::steady_clock::now() + startDeadline;
    while (true) {
        // Looked at before each attempt, so a provider that could not be run is reported within
        // moments instead of after the full ten seconds.
        if (provider.wait(0ms)) {
            throw ServeError("the provider " + provider.endText() + " before it listened", exitUnreachable);
        }
        try {
            return ClientConnection(directory.socketPath(), token, stopDeadline);
        } catch (const ConnectionError& error) {
            // A refused attempt is expected while the provider is still starting. The deadline is
            // checked only after a failure, so at least one attempt is made.
            if (std::chrono::steady_clock::now() >= deadline) {
                throw ServeError(std::string("the provider did not listen in time: ") + error.what(), exitUnreachable);
            }
        }
        std::this_thread::sleep_for(20ms);
    }
}

int serve(const std::optional<std::string>& scene) {
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&handled, signal);
    sigset_t originalMask;
    ::sigprocmask(SIG_BLOCK, &handled, &originalMask);
    struct RestoreMask {
        const sigset_t& mask;
        ~RestoreMask() { ::sigprocmask(SIG_SETMASK, &mask, nullptr); }
    } restore{originalMask};

    ServeDirectory directory;
    const std::string token = freshToken();
    directory.writeToken(token);
    ProviderChild provider(directory, scene, originalMask);
    ClientConnection session = connectWhenListening(provider, directory, token);
    // The first authenticated request claims the provider, which answers its launch deadline.
    session.call("handshake", nlohmann::json::object());

    const char* backend = std::getenv("CORVANE_COMPUTER_USE_BACKEND");
    const bool native = !scene && backend && std::string_view(backend) == "native";
    std::cout << "Provider running (pid " << provider.pid() << ") on "
              << (scene    ? "the scene " + *scene
                  : native ? std::string("this Linux desktop")
                           : std::string("the embedded default desktop"))
              << ".\n"
              << "In another shell:\n"
              << "export CORVANE_COMPUTER_USE_SOCKET=" << shellQuoted(directory.socketPath()) << "\n"
              << "export CORVANE_COMPUTER_USE_TOKEN_FILE=" << shellQuoted(directory.tokenPath()) << "\n";
    if (const std::optional<std::string> own = clientDirectory()) {
        std::cout << "export PATH=" << shellQuoted(*own) << "\":$PATH\"\n";
    }
    std::cout
              << "Then, for example: computer-use list-apps\n"
              << "This keeps the provider's session alive; Ctrl-C stops it and removes " << directory.path() << ".\n"
              << std::flush;

    const timespec interval{std::chrono::duration_cast<std::chrono::seconds>(keepAliveInterval).count(), 0};
    while (true) {
        siginfo_t info{};
        const int signal = ::sigtimedwait(&handled, &info, &interval);
        if (signal < 0 && errno == EINTR) continue;
        if (signal < 0) {
            try {
                session.call("handshake", nlohmann::json::object());
            } catch (const ConnectionError& error) {
                std::cerr << "computer-use: the provider stopped answering: " << error.what() << "\n";
                return exitUnreachable;
            }
            continue;
        }
        if (signal == SIGCHLD) {
            if (!provider.wait(0ms)) continue;
            std::cerr << "computer-use: the provider " << provider.endText() << "; removed " << directory.path()
                      << "\n";
            return exitUnreachable;
        }
        break;
    }
    try {
        session.call("terminate", nlohmann::json::object());
    } catch (const ConnectionError&) {
        // Ended below all the same.
    }
    if (!provider.wait(stopDeadline)) ::kill(provider.pid(), SIGKILL);
    provider.wait(std::nullopt);
    std::cout << "Provider stopped; removed " << directory.path() << ".\n";
    return 0;
}

}  // namespace

std::string serveHelp() {
    return "usage: computer-use serve [--scene FILE]\n"
           "\n"
           "Starts a provider to try by hand: on the scene FILE (a simulated desktop), else on the embedded\n"
           "default desktop, with its socket and a fresh token in a new private directory. Prints the two\n"
           "variables to export in another shell, keeps the provider's session alive (so that neither its\n"
           "launch nor its idle deadline ends it), and on Ctrl-C stops the provider and removes the directory.\n";
}

int runServe(const std::vector<std::string>& arguments) {
    try {
        // Help is looked for first and wins over every other word, so it is printed even beside
        // arguments that serve would refuse.
        for (const std::string& argument : arguments) {
            if (argument == "--help" || argument == "-h") {
                std::cout << serveHelp();
                return 0;
            }
        }
        return serve(sceneArgument(arguments));
    } catch (const ClientUsageError& error) {
        std::cerr << "computer-use: " << error.what() << "\n";
        return exitUsage;
    } catch (const ServeError& error) {
        std::cerr << "computer-use: " << error.what() << "\n";
        return error.status;
    } catch (const ConnectionError& error) {
        // A connection that fails while waiting for the provider is retried or reported elsewhere;
        // what arrives here is a failure of the first handshake.
        std::cerr << "computer-use: " << error.what() << "\n";
        return exitUnreachable;
    }
}

}  // namespace corvane::client
