#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace corvane::testing {

/// The headless desktop of scripts/headless-desktop (X server, session bus, accessibility bus, window manager,
/// the widget factory and the GTK demo), started once for the test process. Its environment (DISPLAY, the bus
/// address, ...) is set in this process, so that programs started afterwards use it. Everything it started
/// stops when the process exits, also when the process is killed: the script gets a parent death signal and
/// passes one on to each program it starts.
class HeadlessDesktop {
public:
    static HeadlessDesktop& start();
    /// A value the script reported (WIDGET_FACTORY_PID, DISPLAY, ...); empty when it reported none.
    std::string value(const std::string& name) const;
    void stop();

private:
    pid_t scriptPid_ = 0;
    int inputFd_ = -1;
    std::map<std::string, std::string> values_;
};

/// A program started on the desktop, killed (with its process group) when this goes; its standard output is read
/// line by line.
class DesktopProgram {
public:
    explicit DesktopProgram(const std::vector<std::string>& argv);
    ~DesktopProgram();
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;

    pid_t pid() const { return pid_; }
    /// The next line of its output within `timeout`; empty when none came.
    std::string readLine(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = 0;
    int outputFd_ = -1;
    std::string buffer_;
};

}  // namespace corvane::testing
