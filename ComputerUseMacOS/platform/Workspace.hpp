#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

enum class ActivationPolicy : uint8_t { regular, accessory, prohibited };

/// One running application as the workspace reports it, read at the time of the call.
struct RunningApplication {
    int32_t pid = 0;
    std::optional<std::string> localizedName;
    std::optional<std::string> bundleIdentifier;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool isTerminated = false;
    bool isActive = false;
    bool isHidden = false;
};

inline constexpr uint32_t NSApplicationActivateAllWindows = 1;

/// The application framework's workspace and running-application objects.
class Workspace {
public:
    virtual ~Workspace() = default;

    /// The workspace's running applications, in the platform's order.
    virtual std::vector<RunningApplication> runningApplications() = 0;
    /// Whether every process is an application of its own, even where several share a bundle identifier (a
    /// desktop where each start of a program is its own instance, with windows of its own): the application
    /// list then keys applications by process, not by bundle. False where one bundle is one application.
    virtual bool everyProcessIsAnApplication() const { return false; }
    /// runningApplicationWithProcessIdentifier: none when there is no such application.
    virtual std::optional<RunningApplication> runningApplication(int32_t pid) = 0;
    /// kill(pid, 0) succeeds: the process exists.
    virtual bool processExists(int32_t pid) = 0;
    /// activateWithOptions: bring the application forward; false when the platform refused.
    virtual bool activate(int32_t pid, uint32_t options) = 0;
    /// unhide: show a hidden application; false when the platform refused.
    virtual bool unhide(int32_t pid) = 0;
    /// Launch or reopen an application by bundle identifier (the platform's "open -b"), awaited; its exit status.
    virtual int openApplication(const std::string& bundleIdentifier) = 0;
    /// Open a link with the application that handles it (a System Settings deep link opens that pane); false
    /// when the platform refused.
    virtual bool openURL(const std::string& url) = 0;
    /// The application that receives key events: the active one of the running applications.
    virtual std::optional<RunningApplication> frontmostApplication() {
        for (RunningApplication& application : runningApplications()) {
            if (application.isActive && !application.isTerminated) return std::move(application);
        }
        return std::nullopt;
    }
};

}  // namespace corvane
