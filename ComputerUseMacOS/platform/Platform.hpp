#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ComputerUseMacOS/platform/Accessibility.hpp"
#include "ComputerUseMacOS/platform/Capture.hpp"
#include "ComputerUseMacOS/platform/Clock.hpp"
#include "ComputerUseMacOS/platform/Events.hpp"
#include "ComputerUseMacOS/platform/Pasteboard.hpp"
#include "ComputerUseMacOS/platform/PermissionProbes.hpp"
#include "ComputerUseMacOS/platform/PrivateEntryPoints.hpp"
#include "ComputerUseMacOS/platform/WindowServer.hpp"
#include "ComputerUseMacOS/platform/Workspace.hpp"

namespace corvane {

/// What a backend serves and how its failures speak of the platform: the handshake advertises the capabilities
/// and names the platform from it, and the failures whose cause is one of the platform's own calls, settings or
/// permissions are worded by it (the codes stay the protocol's). Fields without a value advertise nothing, so a
/// backend is never taken to serve what it does not say it serves.
struct BackendDescription {
    /// The handshake's "platform".
    std::string platform;

    struct Apps {
        bool list = false, bundleIds = false, pids = false;
    };
    struct Windows {
        bool list = false, targetById = false, targetByIndex = false, focus = false, moveResize = false;
    };
    struct Observation {
        bool screenshot = false, annotatedScreenshot = false, elementFrames = false, ocr = false,
             disabledState = false;
    };
    struct Actions {
        bool click = false, typeText = false, typeTextElement = false, pressKey = false, hotkey = false,
             pasteText = false, scroll = false, drag = false, setValue = false, performAction = false;
    };
    struct Surfaces {
        bool menus = false, dialogs = false, dock = false, menubar = false;
    };
    /// The handshake's "supports" (background input is asked of the entry points at each handshake instead).
    struct Capabilities {
        Apps apps;
        Windows windows;
        Observation observation;
        Actions actions;
        Surfaces surfaces;
    } supports;

    /// The "screenshotEngine" of an image from Capture::windowListImage.
    std::string windowListEngine;

    /// The chord that pastes the clipboard in the platform's applications.
    std::string pasteChord = "cmd+v";

    /// Failure wordings. "{missing}", "{action}" stand for the part of the message a failure fills in.
    struct Messages {
        /// "permission_denied" of an observation when accessibility is not granted.
        std::string accessibilityPermission;
        /// What follows "app '…' has visible windows but no accessibility window (… after retries). ".
        std::string accessibilityWindowsBlocked;
        /// The screenshot's failure when window images may not be read.
        std::string screenCapturePermission;
        /// "accessibility_error" of foreground pointer input when no event source can be made.
        std::string eventSourceUnavailable;
        /// "background_unavailable" when the background entry points are missing ("{missing}": their names).
        std::string backgroundEntryPointsMissing;
        /// What follows "…; --restore-window was requested but the target is still not focused; ".
        std::string keyboardFocusAdvice;
        /// "accessibility_error" of a secondary action the application refused ("{action}": its name).
        std::string actionFailed;
    } messages;
};

/// `text` with every `placeholder` replaced by `value`.
inline std::string withPlaceholder(std::string text, std::string_view placeholder, std::string_view value) {
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

/// Everything the provider asks of the platform. A backend owns the implementations and hands out this view;
/// the view is valid as long as the backend lives. No code outside platform/ reaches a backend directly.
struct Platform {
    Accessibility& accessibility;
    WindowServer& windowServer;
    EventSystem& events;
    Workspace& workspace;
    Pasteboard& pasteboard;
    Capture& capture;
    PermissionProbes& permissions;
    PrivateEntryPoints& privateEntryPoints;
    Clock& clock;
    /// Lives as long as the process (a backend's description is a constant of its own).
    const BackendDescription& description;
};

/// A backend: owns one implementation of every platform area.
class PlatformBackend {
public:
    virtual ~PlatformBackend() = default;
    virtual Platform platform() = 0;
    /// From now on the backend's time runs with real time. The permission window runs on real timers; a
    /// backend with a time of its own (the simulated desktop's) follows them.
    virtual void followRealTime() {}
};

}  // namespace corvane
