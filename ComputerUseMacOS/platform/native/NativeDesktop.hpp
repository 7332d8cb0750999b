#pragma once

#include <memory>

#include "ComputerUseMacOS/platform/Platform.hpp"

namespace corvane {

/// The running Linux desktop: X11 and its window manager for windows, applications, screens and images, AT-SPI2
/// for accessibility, foreground input through the X server's test extension, the CLIPBOARD selection as the
/// pasteboard. No private entry point resolves: background input answers "unavailable" as its contract allows.
class NativeDesktop final : public PlatformBackend {
public:
    /// Connects to the X display and the accessibility bus; throws std::runtime_error with one line naming
    /// what is missing.
    static std::unique_ptr<NativeDesktop> connect();
    ~NativeDesktop() override;

    Platform platform() override;

private:
    struct Parts;
    explicit NativeDesktop(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace corvane
