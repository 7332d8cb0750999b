#include "native/HeadlessDesktop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace corvane::testing {
namespace {

/// Forks a child that dies with this process, in a process group of its own, with its standard input and
/// output on pipes; the child's pid.
pid_t spawnTied(const std::vector<std::string>& argv, int* inputFd, int* outputFd) {
    int input[2], output[2];
    // Close-on-exec keeps these ends out of programs spawned later; one holding a copy of the
    // script's input would keep it from seeing end of file. The copies dup2 makes do not carry the
    // flag, so the child keeps its standard streams.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, no death signal will come any more; a changed
        // parent pid reveals that.
        if (getppid() != parent) _exit(127);
        setpgid(0, 0);
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        std::vector<char*> arguments;
        for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
        arguments.push_back(nullptr);
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    if (inputFd) *inputFd = input[1];
    else close(input[1]);
    *outputFd = output[0];
    return pid;
}

// The empty string stands for a timeout, end of file, a read error and a blank line alike. Bytes
// after the newline stay in the buffer for the next call, so one buffer must stay with one
// descriptor.
std::string readLineFrom(int fd, std::string& buffer, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (const size_t end = buffer.find('\n'); end != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "";
        pollfd descriptor{fd, POLLIN, 0};
        if (poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) return "";
        char chunk[4096];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) return "";
        buffer.append(chunk, static_cast<size_t>(got));
    }
}

/// The processes that own the window manager's client windows now.
std::vector<long> clientWindowOwners() {
    std::vector<long> owners;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return owners;
    const auto property = [&](Window window, const char* name, Atom type) {
        std::vector<unsigned long> items;
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type, &actual,
                               &format, &count, &remaining, &data) == Success &&
            data && format == 32) {
            items.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
        }
        if (data) XFree(data);
        return items;
    };
    for (unsigned long window : property(DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
        for (unsigned long pid : property(window, "_NET_WM_PID", XA_CARDINAL)) owners.push_back(static_cast<long>(pid));
    }
    XCloseDisplay(display);
    return owners;
}

void stopGroup(pid_t pid) {
    kill(-pid, SIGTERM);
    // Up to 300 waits of 10 ms, about 3 s, before SIGKILL; waitpid also reaps the child so that no
    // zombie is left.
    for (int waited = 0; waited < 300; ++waited) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

HeadlessDesktop& HeadlessDesktop::start() {
    static HeadlessDesktop desktop;
    if (desktop.scriptPid_) return desktop;
    int outputFd = -1;
    desktop.scriptPid_ = spawnTied({CORVANE_SOURCE_DIR "/scripts/headless-desktop"}, &desktop.inputFd_, &outputFd);
    std::string buffer;
    while (true) {
        const std::string line = readLineFrom(outputFd, buffer, std::chrono::seconds(30));
        if (line == "ready") break;
        const size_t equals = line.find('=');
        if (line.empty() || equals == std::string::npos) {
            desktop.stop();
            throw std::runtime_error("the headless desktop did not start (scripts/setup installs what it needs)");
        }
        desktop.values_[line.substr(0, equals)] = line.substr(equals + 1);
        setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
    }
    close(outputFd);
    std::atexit([] { desktop.stop(); });
    // The desktop's own applications show their windows a moment after it is ready, and the window manager gives
    // each new window the focus: a test's window must not lose it to them later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (const char* name : {"WIDGET_FACTORY_PID", "GTK_DEMO_PID"}) {
        const std::string pid = desktop.value(name);
        if (pid.empty()) continue;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<long> owners = clientWindowOwners();
            if (std::find(owners.begin(), owners.end(), std::stol(pid)) != owners.end()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return desktop;
}

std::string HeadlessDesktop::value(const std::string& name) const {
    const auto found = values_.find(name);
    return found == values_.end() ? "" : found->second;
}

void HeadlessDesktop::stop() {
    if (!scriptPid_) return;
    // Closing its input ends the script, which stops what it started; a signal follows if it does not.
    close(inputFd_);
    // The script gets about 5 s (500 times 10 ms) to shut down what it started before its group is
    // signalled.
    for (int waited = 0; waited < 500; ++waited) {
        if (waitpid(scriptPid_, nullptr, WNOHANG) == scriptPid_) {
            scriptPid_ = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stopGroup(scriptPid_);
    scriptPid_ = 0;
}

DesktopProgram::DesktopProgram(const std::vector<std::string>& argv) { pid_ = spawnTied(argv, nullptr, &outputFd_); }

DesktopProgram::~DesktopProgram() {
    // A program stopped by SIGSTOP would leave SIGTERM pending, so it is resumed first.
    kill(pid_, SIGCONT);
    stopGroup(pid_);
    close(outputFd_);
}

std::string DesktopProgram::readLine(std::chrono::milliseconds timeout) {
    return readLineFrom(outputFd_, buffer_, timeout);
}

}  // namespace corvane::testing
