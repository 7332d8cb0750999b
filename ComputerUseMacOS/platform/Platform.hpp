#pragma once

#include <memory>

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
