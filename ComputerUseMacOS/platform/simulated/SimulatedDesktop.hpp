#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/platform/Platform.hpp"
#include "ComputerUseMacOS/platform/simulated/DesktopState.hpp"
#include "ComputerUseMacOS/platform/simulated/VirtualClock.hpp"

namespace corvane {

/// The embedded default scene, compiled into the executable.
std::string_view embeddedDefaultScene();

/// A desktop held in memory and loaded from a scene file (see docs/scene-format.md). It implements every area
/// of the platform seam. Every operation takes the desktop's lock, so tests may change the desktop from
/// another thread while the provider runs; permission probes run without it.
class SimulatedDesktop final : public PlatformBackend,
                               public Accessibility,
                               public WindowServer,
                               public EventSystem,
                               public Workspace,
                               public Pasteboard,
                               public Capture,
                               public PermissionProbes,
                               public PrivateEntryPoints {
public:
    /// Loads a scene; throws SceneError naming `sourceName`, the JSON path and the problem.
    static std::unique_ptr<SimulatedDesktop> fromSceneText(std::string_view text, const std::string& sourceName);
    static std::unique_ptr<SimulatedDesktop> fromSceneFile(const std::string& path);

    ~SimulatedDesktop() override;

    Platform platform() override;
    /// The desktop the protocol was written for: every action served, and its platform's own wording.
    static const BackendDescription& description();
    void followRealTime() override { clock_.followRealTime(); }
    VirtualClock& clock() { return clock_; }

    // Test API: change or inspect the desktop while the provider runs.

    /// The handle of the element with this scene id; throws std::out_of_range for an unknown id.
    AXElement element(const std::string& sceneId);
    /// The element's attribute as the application holds it, without messaging rules; none when absent. The
    /// name "frame" gives the element's frame as an array of its origin and size.
    std::optional<AXValue> attribute(const std::string& sceneId, const std::string& attribute);
    /// Brings an application forward as a user would.
    void activateApplication(int32_t pid);
    /// Closes a window (by the scene id of its element).
    void closeWindow(const std::string& sceneId);
    /// Makes an application stop answering accessibility calls, or answer again.
    void setAnswering(int32_t pid, bool answering);
    /// Writes an attribute as the application would, with its side effects.
    void setAttribute(const std::string& sceneId, const std::string& attribute, const AXValue& value);
    /// Runs a list of effects written as in a scene's "do" list; throws SceneError for a bad list.
    void apply(std::string_view effectsJson);
    /// The latest events posted (at most RecentLog's capacity), oldest first, with the window and element each
    /// reached.
    std::vector<simulated::DeliveredEvent> deliveredEvents();
    /// The latest event records posted, as deliveredEvents keeps them.
    std::vector<simulated::DeliveredRecord> deliveredRecords();
    /// How many accessibility calls on elements (reads, writes, actions, hit tests) were made so far.
    uint64_t accessibilityCalls();
    /// Every link opened through the workspace so far.
    std::vector<std::string> openedURLs();

    // Accessibility
    AXElement createApplication(int32_t pid) override;
    AXElement createSystemWide() override;
    AXError setMessagingTimeout(const AXElement& element, float seconds) override;
    AXError copyAttributeValue(const AXElement& element, const std::string& attribute, AXValue& value) override;
    AXError copyMultipleAttributeValues(const AXElement& element, const std::vector<std::string>& attributes,
                                        std::vector<AttributeAnswer>& answers) override;
    AXError copyListedAttributeValues(const AXElement& element, const AttributeList& attributes,
                                      std::vector<AttributeAnswer>& answers) override;
    AXError copyAttributeNames(const AXElement& element, std::vector<std::string>& names) override;
    AXError copyActionNames(const AXElement& element, std::vector<std::string>& names) override;
    AXError isAttributeSettable(const AXElement& element, const std::string& attribute, bool& settable) override;
    AXError copyActionNamesAndSettable(const AXElement& element, const std::string& attribute,
                                       ActionsAndSettable& answer) override;
    AXError setAttributeValue(const AXElement& element, const std::string& attribute, const AXValue& value) override;
    AXError performAction(const AXElement& element, const std::string& action) override;
    AXError copyElementAtPosition(const AXElement& application, CGPoint point, AXElement& element) override;
    AXError getPid(const AXElement& element, int32_t& pid) override;
    bool hasGetWindow() override;
    AXError getWindow(const AXElement& element, uint32_t& windowNumber) override;

    // WindowServer
    std::optional<std::vector<WindowInfo>> copyWindowInfo(uint32_t option, uint32_t relativeToWindow) override;

    // EventSystem
    bool createEventSource() override;
    std::optional<SyntheticEvent> createMouseEvent(bool withSource, CGEventType type, CGPoint location,
                                                   uint32_t button) override;
    std::optional<SyntheticEvent> createKeyboardEvent(uint16_t virtualKey, bool keyDown) override;
    std::optional<SyntheticEvent> createScrollWheelEvent(uint32_t units, int32_t wheel1, int32_t wheel2) override;
    void post(uint32_t tap, const SyntheticEvent& event) override;
    void postToPid(int32_t pid, const SyntheticEvent& event) override;

    // Workspace
    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> runningApplication(int32_t pid) override;
    bool processExists(int32_t pid) override;
    bool activate(int32_t pid, uint32_t options) override;
    bool unhide(int32_t pid) override;
    int openApplication(const std::string& bundleIdentifier) override;
    bool openURL(const std::string& url) override;

    // Pasteboard
    std::vector<PasteboardItem> items() override;
    int64_t changeCount() override;
    int64_t clearContents() override;
    bool setString(const std::string& text, const std::string& type) override;
    bool writeObjects(const std::vector<PasteboardItem>& items) override;

    // Capture
    std::vector<Screen> screens() override;
    std::optional<Screen> mainScreen() override;
    std::optional<Bitmap> windowListImage(uint32_t windowId, uint32_t listOption, uint32_t imageOptions) override;
    std::vector<uint32_t> shareableWindowIds() override;
    std::optional<Bitmap> captureWindowImage(uint32_t windowId, int width, int height) override;

    // PermissionProbes
    bool accessibilityTrusted() override;
    bool screenCaptureTrusted() override;
    bool requestScreenCaptureAccess() override;

    // PrivateEntryPoints
    bool resolveSymbol(const std::string& library, const std::string& name) override;
    void setWindowLocation(SyntheticEvent& event, CGPoint point) override;
    int32_t postEventRecordTo(const ProcessSerialNumber& psn, const EventRecord& record) override;
    int32_t getProcessForPID(int32_t pid, ProcessSerialNumber& psn) override;

private:
    /// A permission as the scene gives it: granted from the start, never, or from the Nth probe on.
    struct PermissionState {
        std::optional<int> grantedFromProbe;  ///< 1: granted at once; none: never granted
        std::atomic<int> probes{0};
        bool probe();
    };

    SimulatedDesktop() = default;
    /// A permission probe: the scene's answer, or granted since a "grant" effect ran.
    bool probePermission(PermissionState& state, const char* name);
    /// Takes the lock and applies what the virtual time has brought since the last call.
    std::unique_lock<std::mutex> lockAndCatchUp();
    /// lockAndCatchUp for one accessibility call, counted.
    std::unique_lock<std::mutex> lockForAccessibilityCall();
    /// Blocks like a hung capture engine: until the scene's hang time passed or the desktop goes away.
    void hang();
    /// The stream-capture engine as the scene sets it; hangs or throws as a failing engine does.
    simulated::CaptureEngine streamEngine();

    VirtualClock clock_;
    PermissionState accessibility_;
    PermissionState screenRecording_;
    std::set<std::string> missingSymbols_;

    std::mutex mutex_;
    uint64_t accessibilityCalls_ = 0;  ///< guarded by mutex_
    simulated::DesktopState state_;
    std::condition_variable hangEnded_;
    int hanging_ = 0;
    bool closing_ = false;
};

}  // namespace corvane
