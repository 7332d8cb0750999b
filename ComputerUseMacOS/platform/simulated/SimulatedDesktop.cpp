#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"

#include <fstream>
#include <sstream>

#include "ComputerUseMacOS/platform/simulated/SceneError.hpp"

namespace corvane {
namespace {

using json = nlohmann::json;

void loadPermission(const json& scene, const char* key, const std::string& source, std::optional<int>& grantedFrom) {
    grantedFrom = 1;
    auto it = scene.find(key);
    if (it == scene.end()) return;
    const std::string path = std::string("/permissions/") + key;
    if (it->is_string()) {
        if (*it == "granted") return;
        if (*it == "denied") {
            grantedFrom.reset();
            return;
        }
        throw SceneError(source, path, "expected \"granted\", \"denied\" or {\"grantedAfterProbes\": N}");
    }
    if (it->is_object() && it->size() == 1 && it->contains("grantedAfterProbes") &&
        (*it)["grantedAfterProbes"].is_number_unsigned()) {
        grantedFrom = static_cast<int>(std::min<uint64_t>((*it)["grantedAfterProbes"].get<uint64_t>(), 1u << 30)) + 1;
        return;
    }
    throw SceneError(source, path, "expected \"granted\", \"denied\" or {\"grantedAfterProbes\": N}");
}

}  // namespace

std::unique_ptr<SimulatedDesktop> SimulatedDesktop::fromSceneText(std::string_view text,
                                                                  const std::string& sourceName) {
    json scene;
    try {
        scene = json::parse(text.begin(), text.end());
    } catch (const json::parse_error& error) {
        throw SceneError(sourceName, "", std::string("invalid JSON: ") + error.what());
    }
    if (!scene.is_object()) throw SceneError(sourceName, "", "a scene is a JSON object");

    std::unique_ptr<SimulatedDesktop> desktop(new SimulatedDesktop());
    if (auto permissions = scene.find("permissions"); permissions != scene.end()) {
        if (!permissions->is_object()) throw SceneError(sourceName, "/permissions", "expected an object");
        loadPermission(*permissions, "accessibility", sourceName, desktop->accessibility_.grantedFromProbe);
        loadPermission(*permissions, "screenRecording", sourceName, desktop->screenRecording_.grantedFromProbe);
    } else {
        desktop->accessibility_.grantedFromProbe = 1;
        desktop->screenRecording_.grantedFromProbe = 1;
    }
    if (auto entryPoints = scene.find("privateEntryPoints"); entryPoints != scene.end()) {
        auto missing = entryPoints->find("missing");
        if (!entryPoints->is_object() || missing == entryPoints->end() || !missing->is_array()) {
            throw SceneError(sourceName, "/privateEntryPoints", "expected {\"missing\": [names]}");
        }
        for (const auto& name : *missing) {
            if (!name.is_string()) throw SceneError(sourceName, "/privateEntryPoints/missing", "expected names");
            desktop->missingSymbols_.insert(name.get<std::string>());
        }
    }
    return desktop;
}

std::unique_ptr<SimulatedDesktop> SimulatedDesktop::fromSceneFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw SceneError(path, "", "cannot read the scene file");
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) throw SceneError(path, "", "cannot read the scene file");
    return fromSceneText(text.str(), path);
}

Platform SimulatedDesktop::platform() {
    return Platform{*this, *this, *this, *this, *this, *this, *this, *this, clock_};
}

bool SimulatedDesktop::PermissionState::probe() {
    const int count = ++probes;
    return grantedFromProbe && count >= *grantedFromProbe;
}

// Accessibility: the desktop has no applications yet.
AXElement SimulatedDesktop::createApplication(int32_t pid) { return AXElement::application(pid); }
AXElement SimulatedDesktop::createSystemWide() { return AXElement::systemWide(); }
AXError SimulatedDesktop::setMessagingTimeout(const AXElement&, float) { return AXError::success; }
AXError SimulatedDesktop::copyAttributeValue(const AXElement&, const std::string&, AXValue&) {
    return AXError::invalidUIElement;
}
AXError SimulatedDesktop::copyAttributeNames(const AXElement&, std::vector<std::string>&) {
    return AXError::invalidUIElement;
}
AXError SimulatedDesktop::copyActionNames(const AXElement&, std::vector<std::string>&) {
    return AXError::invalidUIElement;
}
AXError SimulatedDesktop::isAttributeSettable(const AXElement&, const std::string&, bool&) {
    return AXError::invalidUIElement;
}
AXError SimulatedDesktop::setAttributeValue(const AXElement&, const std::string&, const AXValue&) {
    return AXError::invalidUIElement;
}
AXError SimulatedDesktop::performAction(const AXElement&, const std::string&) { return AXError::invalidUIElement; }
AXError SimulatedDesktop::copyElementAtPosition(const AXElement&, CGPoint, AXElement&) { return AXError::noValue; }
AXError SimulatedDesktop::getPid(const AXElement& element, int32_t& pid) {
    pid = element.pid;
    return AXError::success;
}
bool SimulatedDesktop::hasGetWindow() { return true; }
AXError SimulatedDesktop::getWindow(const AXElement&, uint32_t&) { return AXError::invalidUIElement; }

std::optional<std::vector<WindowInfo>> SimulatedDesktop::copyWindowInfo(uint32_t, uint32_t) {
    return std::vector<WindowInfo>{};
}

bool SimulatedDesktop::createEventSource() { return true; }
std::optional<SyntheticEvent> SimulatedDesktop::createMouseEvent(bool withSource, CGEventType type, CGPoint location,
                                                                 uint32_t button) {
    SyntheticEvent event;
    event.type = type;
    event.fromCombinedSessionSource = withSource;
    event.location = location;
    event.mouseButton = button;
    return event;
}
std::optional<SyntheticEvent> SimulatedDesktop::createKeyboardEvent(uint16_t virtualKey, bool keyDown) {
    SyntheticEvent event;
    event.type = keyDown ? CGEventType::keyDown : CGEventType::keyUp;
    event.keyCode = virtualKey;
    event.keyDown = keyDown;
    return event;
}
std::optional<SyntheticEvent> SimulatedDesktop::createScrollWheelEvent(uint32_t units, int32_t wheel1, int32_t wheel2) {
    SyntheticEvent event;
    event.type = CGEventType::scrollWheel;
    event.scrollUnits = units;
    event.wheel1 = wheel1;
    event.wheel2 = wheel2;
    return event;
}
void SimulatedDesktop::post(uint32_t, const SyntheticEvent&) {}
void SimulatedDesktop::postToPid(int32_t, const SyntheticEvent&) {}

std::vector<RunningApplication> SimulatedDesktop::runningApplications() { return {}; }
std::optional<RunningApplication> SimulatedDesktop::runningApplication(int32_t) { return std::nullopt; }
bool SimulatedDesktop::processExists(int32_t) { return false; }
bool SimulatedDesktop::activate(int32_t, uint32_t) { return false; }
bool SimulatedDesktop::unhide(int32_t) { return false; }
int SimulatedDesktop::openApplication(const std::string&) { return 1; }

std::vector<PasteboardItem> SimulatedDesktop::items() { return {}; }
int64_t SimulatedDesktop::changeCount() { return 0; }
int64_t SimulatedDesktop::clearContents() { return 0; }
bool SimulatedDesktop::setString(const std::string&, const std::string&) { return false; }
bool SimulatedDesktop::writeObjects(const std::vector<PasteboardItem>&) { return false; }

std::vector<Screen> SimulatedDesktop::screens() { return {}; }
std::optional<Screen> SimulatedDesktop::mainScreen() { return std::nullopt; }
std::optional<Bitmap> SimulatedDesktop::windowListImage(uint32_t, uint32_t, uint32_t) { return std::nullopt; }
std::vector<uint32_t> SimulatedDesktop::shareableWindowIds() { return {}; }
std::optional<Bitmap> SimulatedDesktop::captureWindowImage(uint32_t, int, int) { return std::nullopt; }

bool SimulatedDesktop::accessibilityTrusted() { return accessibility_.probe(); }
bool SimulatedDesktop::screenCaptureTrusted() { return screenRecording_.probe(); }
bool SimulatedDesktop::requestScreenCaptureAccess() { return screenRecording_.probe(); }

bool SimulatedDesktop::resolveSymbol(const std::string&, const std::string& name) {
    return missingSymbols_.count(name) == 0;
}
void SimulatedDesktop::setWindowLocation(SyntheticEvent& event, CGPoint point) { event.windowLocation = point; }
int32_t SimulatedDesktop::postEventRecordTo(const ProcessSerialNumber&, const EventRecord&) { return 0; }
int32_t SimulatedDesktop::getProcessForPID(int32_t pid, ProcessSerialNumber& psn) {
    psn.lowLongOfPSN = static_cast<uint32_t>(pid);
    return 0;
}

}  // namespace corvane
