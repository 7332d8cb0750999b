#include "ComputerUseClient/McpSpawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace corvane::client::mcp {
namespace {

constexpr const char* sceneVariable = "CORVANE_COMPUTER_USE_SCENE";
constexpr auto startTimeout = std::chrono::seconds(15);
/// The keeper gives the provider three seconds before it kills it; this leaves it time to do so and clean up.
constexpr auto stopTimeout = std::chrono::seconds(5);
constexpr auto providerStopTimeout = std::chrono::seconds(3);
constexpr auto pollInterval = std::chrono::milliseconds(10);

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// getrandom may be interrupted or return fewer bytes than asked, so the loop goes on until all 32
// are drawn. They become 64 hex digits: the byte 0xA7 gives "a7".
std::string freshToken() {
    unsigned char bytes[32];
    std::size_t filled = 0;
    while (filled < sizeof(bytes)) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof(bytes) - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SpawnError(systemError("cannot draw a random token"));
        filled += static_cast<std::size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += hex[byte >> 4];
        token += hex[byte & 0xF];
    }
    return token;
}

/// A directory for the socket whose path stays well inside the 103-byte limit of a socket address.
std::string privateDirectory() {
    std::string base = "/tmp";
    // A TMPDIR of at most 59 characters, plus 19 for the directory name and 14 for
    // "/provider.sock", gives 92. A longer or relative one falls back to /tmp.
    if (const char* temporary = std::getenv("TMPDIR"); temporary && temporary[0] == '/' && std::strlen(temporary) < 60) {
        base = temporary;
    }
    std::string pattern = base + "/corvane-mcp-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern is the real path afterwards.
    if (!::mkdtemp(pattern.data())) throw SpawnError(systemError("cannot create a private directory in " + base));
    if (::chmod(pattern.c_str(), 0700) != 0) {
        // The text is built before rmdir, which could overwrite errno.
        const std::string error = systemError("cannot restrict " + pattern);
        ::rmdir(pattern.c_str());
        throw SpawnError(error);
    }
    return pattern;
}

void writeTokenFile(const std::string& path, const std::string& token) {
    // O_EXCL and O_NOFOLLOW make the call fail on a file or link already at this path instead of
    // writing into it. The mode is given at creation, so the token is at no time readable by other
    // users.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) throw SpawnError(systemError("cannot create the token file"));
    const std::string contents = token + "\n";
    const bool written = ::write(descriptor, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    ::close(descriptor);
    if (!written) throw SpawnError("cannot write the token file");
}

// Only probes: it connects and closes at once without sending anything, so it does not
// authenticate.
bool acceptsConnections(const std::string& socketPath) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy adds no terminating zero. The zeroed address and the limit of one byte less than the
    // field provide it.
    socketPath.copy(address.sun_path, sizeof(address.sun_path) - 1);
    const bool connected = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(descriptor);
    return connected;
}

// Status 127 is also what the child in start() exits with when its redirection or execve fails.
std::string describeEnd(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

/// What the keeper needs, prepared before fork: between fork and exec only plain system calls are made.
struct KeeperPlan {
    char* const* argv;
    char* const* envp;
    int devNull;
    pid_t server;
    const char* socketPath;
    const char* tokenPath;
    const char* directory;
};

/// Ends the provider: SIGTERM, then SIGKILL when it has not ended in time; its wait status.
int endProvider(pid_t provider) {
    ::kill(provider, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + providerStopTimeout;
    int status = 0;
    while (::waitpid(provider, &status, WNOHANG) != provider) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(provider, SIGKILL);
            ::waitpid(provider, &status, 0);
            break;
        }
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
    return status;
}

/// The keeper: a child of the server that runs the provider as its own child. The kernel tells it when the
/// server dies, even by SIGKILL; it then ends the provider and removes the private directory, socket and token,
/// which a killed server cannot do itself. It ends when the provider ends, with the provider's status.
[[noreturn]] void keepProvider(const KeeperPlan& plan) {
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&handled, signal);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    auto removeDirectory = [&] {
        ::unlink(plan.socketPath);
        ::unlink(plan.tokenPath);
        ::rmdir(plan.directory);
    };
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    if (::getppid() != plan.server) {
        removeDirectory();
        ::_exit(1);
    }
    // Standard output is the MCP channel: neither the keeper nor the provider may hold it (a client waits for
    // its end when the server dies), so the provider's output goes to standard error instead.
    if (::dup2(plan.devNull, STDIN_FILENO) < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) ::_exit(127);
    ::close(plan.devNull);
    const pid_t keeper = ::getpid();
    const pid_t provider = ::fork();
    if (provider < 0) ::_exit(127);
    if (provider == 0) {
#ifdef __linux__
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != keeper) ::_exit(1);
#endif
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(plan.argv[0], plan.argv, plan.envp);
        ::_exit(127);
    }
    int status = 0;
    for (;;) {
        siginfo_t info{};
        const int signal = ::sigwaitinfo(&handled, &info);
        if (signal < 0) continue;
        if (signal == SIGCHLD) {
            if (::waitpid(provider, &status, WNOHANG) == provider) break;
            continue;
        }
        status = endProvider(provider);
        break;
    }
    if (::getppid() != plan.server) removeDirectory();
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
}

}  // namespace

SpawnedProvider::SpawnedProvider(std::string executable, std::optional<std::string> scene)
    : executable_(std::move(executable)), scene_(std::move(scene)) {
    directory_ = privateDirectory();
    socketPath_ = directory_ + "/provider.sock";
    tokenPath_ = directory_ + "/token";
    // The destructor does not run when a constructor throws, so the files are removed here.
    try {
        token_ = freshToken();
        writeTokenFile(tokenPath_, token_);
    } catch (...) {
        ::unlink(tokenPath_.c_str());
        ::rmdir(directory_.c_str());
        throw;
    }
}

SpawnedProvider::~SpawnedProvider() {
    // The process ends before its files go. rmdir takes only an empty directory, so the socket and
    // the token are unlinked first.
    stop();
    ::unlink(socketPath_.c_str());
    ::unlink(tokenPath_.c_str());
    ::rmdir(directory_.c_str());
}

std::string SpawnedProvider::besideThisProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw SpawnError("cannot find this program's own path: " + error.message());
    return (self.parent_path() / "corvane-computer-use-macos").string();
}

void SpawnedProvider::start() {
    stop();
    if (::access(executable_.c_str(), X_OK) != 0) throw SpawnError(systemError("cannot run " + executable_));
    // A provider that ended leaves its socket file behind, and a new one refuses to bind over it; the file is ours.
    ::unlink(socketPath_.c_str());

    // Everything the child needs is prepared before fork: between fork and exec it may only make plain system calls.
    std::vector<std::string> arguments = {executable_, "--agent", socketPath_, "--token-file", tokenPath_};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        if (scene_ && variable.substr(0, std::strlen(sceneVariable) + 1) == std::string(sceneVariable) + "=") continue;
        environment.emplace_back(variable);
    }
    if (scene_) environment.push_back(std::string(sceneVariable) + "=" + *scene_);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0) throw SpawnError(systemError("cannot open /dev/null"));
    // The provider must not outlive a server that is killed outright, nor leave the directory behind.
    const KeeperPlan plan{argv.data(),          envp.data(),          devNull,           ::getpid(),
                          socketPath_.c_str(), tokenPath_.c_str(), directory_.c_str()};
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(devNull);
        throw SpawnError(systemError("cannot start the provider"));
    }
    if (pid == 0) keepProvider(plan);
    ::close(devNull);
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    while (!acceptsConnections(socketPath_)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw SpawnError("the provider " + describeEnd(status) + " before serving (its messages are above)");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            stop();
            throw SpawnError("the provider did not open its socket within 15 s");
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

bool SpawnedProvider::running() {
    if (pid_ < 0) return false;
    int status = 0;
    // Zero means the child is still running. Its own id means it has just been reaped, and an
    // error also counts as ended.
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
}

void SpawnedProvider::stop() {
    // The keeper ends the provider on SIGTERM and then ends itself.
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + stopTimeout;
    // running() also reaps, so a process that obeys SIGTERM is collected here and leaves no
    // zombie. SIGKILL cannot be caught, which is why the wait after it may block.
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

}  // namespace corvane::client::mcp
