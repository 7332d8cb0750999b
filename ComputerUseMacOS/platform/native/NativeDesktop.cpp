/*
 * Builds one set of desktop services and lends it out through the Platform that platform()
 * returns. connect() creates everything in Parts, and platform() fills its slots with references
 * into that same Parts, so the NativeDesktop has to outlive any Platform taken from it. A single
 * X11Desktop is shared by the accessibility side, the permission probes and three of the slots.
 */
#include "ComputerUseMacOS/platform/native/NativeDesktop.hpp"

#include <chrono>
#include <thread>

#include "ComputerUseMacOS/platform/native/AtspiAccessibility.hpp"
#include "ComputerUseMacOS/platform/native/X11Desktop.hpp"

namespace corvane {
namespace {

class RealClock final : public Clock {
public:
    double now() override {
        // Steady time cannot jump when the wall clock is set, but its zero point is arbitrary, so
        // only differences between two readings mean anything.
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override {
        // Zero or negative waits return at once, so a caller may pass a deadline minus now()
        // without testing it first.
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
};

class NativePermissions final : public PermissionProbes {
public:
    NativePermissions(AtspiAccessibility& accessibility, X11Desktop& desktop)
        : accessibility_(accessibility), desktop_(desktop) {}
    bool accessibilityTrusted() override { return accessibility_.treesExported(); }
    bool screenCaptureTrusted() override { return desktop_.canReadImages(); }
    // Nothing is requested from the user: this repeats the probe's one-pixel read and reports the
    // present state.
    bool requestScreenCaptureAccess() override { return desktop_.canReadImages(); }

private:
    AtspiAccessibility& accessibility_;
    X11Desktop& desktop_;
};

/// Input, the pasteboard and private entry points: not offered on this desktop yet.
class UnavailableServices final : public EventSystem, public Pasteboard, public PrivateEntryPoints {
public:
    bool createEventSource() override { return false; }
    std::optional<SyntheticEvent> createMouseEvent(bool, CGEventType, CGPoint, uint32_t) override {
        return std::nullopt;
    }
    std::optional<SyntheticEvent> createKeyboardEvent(uint16_t, bool) override { return std::nullopt; }
    std::optional<SyntheticEvent> createScrollWheelEvent(uint32_t, int32_t, int32_t) override { return std::nullopt; }
    void post(uint32_t, const SyntheticEvent&) override {}
    void postToPid(int32_t, const SyntheticEvent&) override {}

    std::vector<PasteboardItem> items() override { return {}; }
    int64_t changeCount() override { return 0; }
    int64_t clearContents() override { return 0; }
    bool setString(const std::string&, const std::string&) override { return false; }
    bool writeObjects(const std::vector<PasteboardItem>&) override { return false; }

    bool resolveSymbol(const std::string&, const std::string&) override { return false; }
    void setWindowLocation(SyntheticEvent&, CGPoint) override {}
    int32_t postEventRecordTo(const ProcessSerialNumber&, const EventRecord&) override { return -1; }
    int32_t getProcessForPID(int32_t, ProcessSerialNumber&) override { return -1; }
};

}  // namespace

// Members are built from top to bottom and destroyed in reverse. The desktop must stay first
// because the accessibility and permission members hold on to it.
struct NativeDesktop::Parts {
    X11Desktop desktop;
    AtspiAccessibility accessibility{desktop};
    NativePermissions permissions{accessibility, desktop};
    UnavailableServices unavailable;
    RealClock clock;
};

std::unique_ptr<NativeDesktop> NativeDesktop::connect() {
    // The constructor is private, which make_unique cannot reach. If a part throws while being
    // built, the parts before it are destroyed and no NativeDesktop exists.
    return std::unique_ptr<NativeDesktop>(new NativeDesktop(std::make_unique<Parts>()));
}

NativeDesktop::NativeDesktop(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// Defined here because deleting Parts needs its full definition, which the header lacks.
NativeDesktop::~NativeDesktop() = default;

Platform NativeDesktop::platform() {
    Parts& p = *parts_;
    return Platform{p.accessibility, p.desktop, p.unavailable, p.desktop, p.unavailable,
                    p.desktop,       p.permissions, p.unavailable, p.clock};
}

}  // namespace corvane
