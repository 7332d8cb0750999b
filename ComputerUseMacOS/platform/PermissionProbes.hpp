#pragma once

namespace corvane {

/// The two privacy permissions the provider needs.
class PermissionProbes {
public:
    virtual ~PermissionProbes() = default;

    /// AXIsProcessTrusted: the process may use the accessibility API.
    virtual bool accessibilityTrusted() = 0;
    /// CGPreflightScreenCaptureAccess: the process may capture the screen (never prompts).
    virtual bool screenCaptureTrusted() = 0;
    /// CGRequestScreenCaptureAccess: ask for screen capture (may show the system prompt); whether it is granted.
    virtual bool requestScreenCaptureAccess() = 0;
};

}  // namespace corvane
