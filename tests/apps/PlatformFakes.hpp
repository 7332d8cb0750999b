/*
 * Fakes of the application list, the window server and the screens, whose answers come mostly from
 * public fields that a test fills in. ListedApps also logs requests to activate, unhide or open,
 * so a test can compare them and their order. None of them touches the real system.
 */
#pragma once

#include <set>
#include <string>
#include <vector>

#include "ComputerUseMacOS/platform/Capture.hpp"
#include "ComputerUseMacOS/platform/WindowServer.hpp"
#include "ComputerUseMacOS/platform/Workspace.hpp"

namespace corvane::testing {

/// Running applications as a list; records what was asked of them.
class ListedApps final : public Workspace {
public:
    std::vector<RunningApplication> apps;
    std::set<int32_t> gone;         ///< processes that no longer exist
    std::vector<std::string> log;   ///< "unhide 7", "activate 7", "open org.x"

    std::vector<RunningApplication> runningApplications() override { return apps; }
    std::optional<RunningApplication> runningApplication(int32_t pid) override {
        for (const auto& app : apps) {
            if (app.pid == pid) return app;
        }
        return std::nullopt;
    }
    // Independent of `apps`: a pid that was never listed still exists unless it is in `gone`.
    bool processExists(int32_t pid) override { return !gone.contains(pid); }
    // The second argument is dropped; the log keeps just the pid.
    bool activate(int32_t pid, uint32_t) override {
        log.push_back("activate " + std::to_string(pid));
        return true;
    }
    bool unhide(int32_t pid) override {
        log.push_back("unhide " + std::to_string(pid));
        return true;
    }
    int openApplication(const std::string& bundleId) override {
        log.push_back("open " + bundleId);
        return 1;  // a failed launch must not matter
    }
    bool openURL(const std::string& url) override {
        log.push_back("openURL " + url);
        return true;
    }
};

/// The window server's list as given.
class ListedWindows final : public WindowServer {
public:
    // Without a value by default, which is no answer at all; set an empty vector for a desktop
    // without windows.
    std::optional<std::vector<WindowInfo>> list;
    std::optional<std::vector<WindowInfo>> copyWindowInfo(uint32_t, uint32_t) override { return list; }
};

/// Screens as given; no capture.
class ListedScreens final : public Capture {
public:
    std::vector<Screen> list;
    std::vector<Screen> screens() override { return list; }
    std::optional<Screen> mainScreen() override {
        // The first screen counts as the main one. The explicit optional is needed because nullopt
        // and a plain Screen have no common type for `?:`.
        return list.empty() ? std::nullopt : std::optional<Screen>(list.front());
    }
    std::optional<Bitmap> windowListImage(uint32_t, uint32_t, uint32_t) override { return std::nullopt; }
    std::vector<uint32_t> shareableWindowIds() override { return {}; }
    std::optional<Bitmap> captureWindowImage(uint32_t, int, int) override { return std::nullopt; }
};

// Fields not set here keep the defaults of RunningApplication.
inline RunningApplication runningApp(int32_t pid, std::optional<std::string> name, std::optional<std::string> bundleId,
                                     ActivationPolicy policy = ActivationPolicy::regular) {
    RunningApplication a;
    a.pid = pid;
    a.localizedName = std::move(name);
    a.bundleIdentifier = std::move(bundleId);
    a.activationPolicy = policy;
    return a;
}

}  // namespace corvane::testing
