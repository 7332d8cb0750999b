#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ComputerUseMacOS/platform/simulated/DesktopBehaviour.hpp"
#include "ComputerUseMacOS/platform/simulated/InputRouter.hpp"
#include "ComputerUseMacOS/platform/simulated/SceneError.hpp"
#include "ComputerUseMacOS/platform/simulated/SceneLoader.hpp"
#include "ComputerUseMacOS/platform/simulated/WindowList.hpp"
#include "ComputerUseMacOS/platform/simulated/WindowRenderer.hpp"

namespace corvane {

using simulated::AccessibilityTree;
using simulated::DesktopBehaviour;

// The scene is loaded in full before the desktop is made, so a SceneError leaves nothing half
// built. No lock is needed while filling it, as no other thread can have the object yet.
std::unique_ptr<SimulatedDesktop> SimulatedDesktop::fromSceneText(std::string_view text, const std::string& sourceName) {
    simulated::LoadedScene scene = simulated::loadScene(text, sourceName);
    std::unique_ptr<SimulatedDesktop> desktop(new SimulatedDesktop());
    desktop->accessibility_.grantedFromProbe = scene.accessibility.grantedFromProbe;
    desktop->screenRecording_.grantedFromProbe = scene.screenRecording.grantedFromProbe;
    desktop->missingSymbols_ = std::move(scene.missingSymbols);
    desktop->state_ = std::move(scene.state);
    return desktop;
}

std::unique_ptr<SimulatedDesktop> SimulatedDesktop::fromSceneFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw SceneError(path, "", "cannot read the scene file");
    std::ostringstream text;
    text << file.rdbuf();
    // Only a real read error counts. An empty file sets the fail bit on `text` and not on `file`,
    // so it goes on to the parser as empty text.
    if (file.bad()) throw SceneError(path, "", "cannot read the scene file");
    return fromSceneText(text.str(), path);
}

// Wakes the threads waiting in hang() and stays until the last one has left, because they still
// use the mutex, the condition variable and the counter. The wait gives up the mutex, which lets
// them finish.
SimulatedDesktop::~SimulatedDesktop() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    hangEnded_.notify_all();
    hangEnded_.wait(lock, [this] { return hanging_ == 0; });
}

Platform SimulatedDesktop::platform() {
    return Platform{*this, *this, *this, *this, *this, *this, *this, *this, clock_, description()};
}

const BackendDescription& SimulatedDesktop::description() {
    static const BackendDescription described = [] {
        BackendDescription d;
        d.platform = "darwin";
        d.supports.apps = {.list = true, .bundleIds = true, .pids = true};
        d.supports.windows = {.list = true, .targetById = true, .targetByIndex = true};
        d.supports.observation = {.screenshot = true, .elementFrames = true, .disabledState = true};
        d.supports.actions = {.click = true, .typeText = true, .typeTextElement = true, .pressKey = true,
                              .hotkey = true, .pasteText = true, .scroll = true, .drag = true, .setValue = true,
                              .performAction = true};
        d.windowListEngine = "cgWindowList";
        d.messages.accessibilityPermission =
            "Accessibility permission is required for Corvane Computer Use. Open Settings → Computer Use in the "
            "Corvane dashboard, allow Corvane Computer Use, then retry.";
        d.messages.accessibilityWindowsBlocked =
            "macOS Accessibility may need Corvane Computer Use toggled off and on again in System Settings.";
        d.messages.screenCapturePermission =
            "Screen Recording permission is required for Corvane Computer Use; grant permission or pass "
            "--no-screenshot to inspect accessibility state only.";
        d.messages.eventSourceUnavailable = "failed to create event source";
        d.messages.backgroundEntryPointsMissing =
            "background input is unavailable on this macOS version (missing {missing}); retry with "
            "--restore-window to bring the app forward and use foreground input";
        d.messages.keyboardFocusAdvice = "bring it forward manually or check Accessibility permissions";
        d.messages.actionFailed = "AXUIElementPerformAction({action}) failed";
        return d;
    }();
    return described;
}

// Returns the lock still held, so the caller must keep it in a named variable for as long as it
// uses state_. Calling another locking method meanwhile would deadlock.
std::unique_lock<std::mutex> SimulatedDesktop::lockAndCatchUp() {
    std::unique_lock lock(mutex_);
    // Time does not move state_ by itself: due changes are applied here, when the next call comes
    // in, before that call sees the state.
    if (state_.awaitsTime()) DesktopBehaviour(state_, clock_).catchUp();
    return lock;
}

// Counts the call before it is answered, so calls that end in an error count too. The test API and
// setMessagingTimeout take the plain lock and are not counted.
std::unique_lock<std::mutex> SimulatedDesktop::lockForAccessibilityCall() {
    auto lock = lockAndCatchUp();
    ++accessibilityCalls_;
    return lock;
}

uint64_t SimulatedDesktop::accessibilityCalls() {
    // Takes the bare mutex, so reading the counter does not set off timeline changes.
    std::lock_guard lock(mutex_);
    return accessibilityCalls_;
}

// With grantedFromProbe at 3, probes 1 and 2 answer false and the third and later ones true. With
// no value the answer stays false, though the probe is still counted.
bool SimulatedDesktop::PermissionState::probe() {
    const int count = ++probes;
    return grantedFromProbe && count >= *grantedFromProbe;
}

// Test API.

AXElement SimulatedDesktop::element(const std::string& sceneId) {
    auto lock = lockAndCatchUp();
    auto it = state_.elementsBySceneId.find(sceneId);
    // An unknown id is a mistake in the test, so it throws instead of giving an AXError.
    if (it == state_.elementsBySceneId.end()) throw std::out_of_range("no element has id \"" + sceneId + "\"");
    return AccessibilityTree(state_, clock_).handle(it->second);
}

std::optional<AXValue> SimulatedDesktop::attribute(const std::string& sceneId, const std::string& attribute) {
    // element() takes and releases the lock itself, so it has to run before the lock below. Time
    // may be caught up once more between the two.
    const AXElement handle = element(sceneId);
    auto lock = lockAndCatchUp();
    const simulated::SimElement* e = state_.element(handle.id);
    // The frame is kept apart from the stored attributes, so it is put together here as an array
    // of origin and size.
    if (attribute == "frame" && e->frame) return AXValue(AXValue::Array{e->frame->origin, e->frame->size});
    auto* stored = e->attribute(attribute);
    // An attribute that is stored with an error reads as none, just like one that is absent.
    if (!stored || stored->error != AXError::success) return std::nullopt;
    return stored->value;
}

void SimulatedDesktop::activateApplication(int32_t pid) {
    auto lock = lockAndCatchUp();
    DesktopBehaviour(state_, clock_).activate(pid);
}

void SimulatedDesktop::closeWindow(const std::string& sceneId) {
    // Looked up before the lock is taken, as element() locks too.
    const AXElement handle = element(sceneId);
    auto lock = lockAndCatchUp();
    DesktopBehaviour(state_, clock_).closeWindow(handle.id);
}

// An unknown pid is ignored.
void SimulatedDesktop::setAnswering(int32_t pid, bool answering) {
    auto lock = lockAndCatchUp();
    if (auto* app = state_.application(pid)) {
        app->answers = answering;
        // Turning answers back on also drops the stop time, so that it does not linger from
        // before. Turning them off leaves it alone.
        if (answering) app->stopsAnsweringAt.reset();
    }
}

void SimulatedDesktop::setAttribute(const std::string& sceneId, const std::string& attribute, const AXValue& value) {
    const AXElement handle = element(sceneId);
    auto lock = lockAndCatchUp();
    // Writes through writeAttribute and not through setAttributeValue, the entry that the
    // accessibility interface uses.
    AccessibilityTree(state_, clock_).writeAttribute(*state_.element(handle.id), attribute, value);
}

void SimulatedDesktop::apply(std::string_view effectsJson) {
    auto lock = lockAndCatchUp();
    // The whole list is parsed before the first effect runs, so a mistake late in it throws with
    // none of them carried out. Errors name "effects" as their source.
    simulated::Effects effects = simulated::loadEffects(state_, effectsJson, "effects");
    DesktopBehaviour(state_, clock_).runEffects(effects, 0);
}

std::vector<simulated::DeliveredEvent> SimulatedDesktop::deliveredEvents() {
    auto lock = lockAndCatchUp();
    return state_.deliveredEvents.recent();
}

std::vector<simulated::DeliveredRecord> SimulatedDesktop::deliveredRecords() {
    auto lock = lockAndCatchUp();
    return state_.deliveredRecords.recent();
}

// Accessibility.

AXElement SimulatedDesktop::createApplication(int32_t pid) { return AXElement::application(pid); }
AXElement SimulatedDesktop::createSystemWide() { return AXElement::systemWide(); }

AXError SimulatedDesktop::setMessagingTimeout(const AXElement& element, float seconds) {
    auto lock = lockAndCatchUp();
    // Written as a negated comparison so that NaN is refused along with negative values.
    if (!(seconds >= 0)) return AXError::illegalArgument;
    // Zero asks for the default. On the system-wide element it sets the shared timeout to 6
    // seconds; on an application it removes that application's own value instead.
    const double timeout = seconds == 0 ? 6.0 : static_cast<double>(seconds);
    if (element.kind == AXElement::Kind::systemWide) {
        state_.messagingTimeout = timeout;
        return AXError::success;
    }
    auto* app = state_.application(element.pid);
    if (!app) return AXError::invalidUIElement;
    if (seconds == 0) app->messagingTimeout.reset();
    else app->messagingTimeout = timeout;
    return AXError::success;
}

AXError SimulatedDesktop::copyAttributeValue(const AXElement& element, const std::string& attribute, AXValue& value) {
    auto lock = lockForAccessibilityCall();
    return AccessibilityTree(state_, clock_).copyAttributeValue(element, attribute, value);
}

AXError SimulatedDesktop::copyMultipleAttributeValues(const AXElement& element,
                                                      const std::vector<std::string>& attributes,
                                                      std::vector<AttributeAnswer>& answers) {
    auto lock = lockForAccessibilityCall();
    return AccessibilityTree(state_, clock_).copyMultipleAttributeValues(element, attributes, answers);
}

AXError SimulatedDesktop::copyListedAttributeValues(const AXElement& element, const AttributeList& attributes,
                                                    std::vector<AttributeAnswer>& answers) {
    auto lock = lockForAccessibilityCall();
    // Shares the plain multi-attribute read, but passes the list object along with its names.
    return AccessibilityTree(state_, clock_).copyMultipleAttributeValues(element, attributes.names(), answers, &attributes);
}

AXError SimulatedDesktop::copyAttributeNames(const AXElement& element, std::vector<std::string>& names) {
    auto lock = lockForAccessibilityCall();
    return AccessibilityTree(state_, clock_).copyAttributeNames(element, names);
}

AXError SimulatedDesktop::copyActionNames(const AXElement& element, std::vector<std::string>& names) {
    auto lock = lockForAccessibilityCall();
    return AccessibilityTree(state_, clock_).copyActionNames(element, names);
}

AXError SimulatedDesktop::isAttributeSettable(const AXElement& element, const std::string& attribute, bool& settable) {
    auto lock = lockForAccessibilityCall();
    return AccessibilityTree(state_, clock_).isAttributeSettable(element, attribute, settable);
}

AXError SimulatedDesktop::copyActionNamesAndSettable(const AXElement& element, const std::string& attribute,
                                                     ActionsAndSettable& answer) {
    auto lock = lockForAccessibilityCall();
    return AccessibilityTree(state_, clock_).copyActionNamesAndSettable(element, attribute, answer);
}

AXError SimulatedDesktop::setAttributeValue(const AXElement& element, const std::string& attribute, const AXValue& value) {
    auto lock = lockForAccessibilityCall();
    AccessibilityTree tree(state_, clock_);
    const AXError written = tree.setAttributeValue(element, attribute, value);
    // What the application does besides keeping a value written to it (a recorded session's other controls
    // following a slider), after the write.
    if (written == AXError::success && element.kind == AXElement::Kind::element) {
        if (simulated::SimElement* e = tree.live(element)) {
            if (auto handler = e->on.find("write " + attribute); handler != e->on.end()) {
                const simulated::Effects effects = handler->second;
                DesktopBehaviour(state_, clock_).runEffects(effects, e->id);
            }
        }
    }
    return written;
}

AXError SimulatedDesktop::performAction(const AXElement& element, const std::string& action) {
    auto lock = lockForAccessibilityCall();
    // Goes to DesktopBehaviour and not to AccessibilityTree, which serves the attribute calls
    // around it.
    return DesktopBehaviour(state_, clock_).performAction(element, action);
}

AXError SimulatedDesktop::copyElementAtPosition(const AXElement& application, CGPoint point, AXElement& element) {
    auto lock = lockForAccessibilityCall();
    return AccessibilityTree(state_, clock_).copyElementAtPosition(application, point, element);
}

// The pid comes from the handle itself. An element handle must still be in state_, while an
// application handle is answered even if no application has that pid. On an error `pid` is left
// untouched.
AXError SimulatedDesktop::getPid(const AXElement& element, int32_t& pid) {
    auto lock = lockForAccessibilityCall();
    if (element.kind == AXElement::Kind::systemWide) return AXError::illegalArgument;
    if (element.kind == AXElement::Kind::element && !state_.element(element.id)) return AXError::invalidUIElement;
    pid = element.pid;
    return AXError::success;
}

// Read without the lock, as missingSymbols_ is filled before fromSceneText hands the desktop out.
bool SimulatedDesktop::hasGetWindow() { return missingSymbols_.count("_AXUIElementGetWindow") == 0; }

AXError SimulatedDesktop::getWindow(const AXElement& element, uint32_t& windowNumber) {
    auto lock = lockForAccessibilityCall();
    return AccessibilityTree(state_, clock_).getWindow(element, windowNumber);
}

// Window server.

std::optional<std::vector<WindowInfo>> SimulatedDesktop::copyWindowInfo(uint32_t option, uint32_t) {
    auto lock = lockAndCatchUp();
    // No value means that the call itself failed, which differs from a list with no windows.
    if (state_.windowListFails) return std::nullopt;
    return simulated::WindowList::copyWindowInfo(state_, option);
}

// Events.

bool SimulatedDesktop::createEventSource() {
    auto lock = lockAndCatchUp();
    return !state_.eventSourceFails;
}

std::optional<SyntheticEvent> SimulatedDesktop::createMouseEvent(bool withSource, CGEventType type, CGPoint location,
                                                                 uint32_t button) {
    auto lock = lockAndCatchUp();
    if (!state_.mouseEvents.create() || (withSource && state_.eventSourceFails)) return std::nullopt;
    return SyntheticEvent::mouse(withSource, type, location, button);
}

std::optional<SyntheticEvent> SimulatedDesktop::createKeyboardEvent(uint16_t virtualKey, bool keyDown) {
    auto lock = lockAndCatchUp();
    if (!state_.keyboardEvents.create()) return std::nullopt;
    return SyntheticEvent::keyboard(virtualKey, keyDown);
}

std::optional<SyntheticEvent> SimulatedDesktop::createScrollWheelEvent(uint32_t units, int32_t wheel1, int32_t wheel2) {
    auto lock = lockAndCatchUp();
    if (!state_.scrollEvents.create()) return std::nullopt;
    return SyntheticEvent::scrollWheel(units, wheel1, wheel2);
}

void SimulatedDesktop::post(uint32_t, const SyntheticEvent& event) {
    auto lock = lockAndCatchUp();
    // Passes 0 where postToPid passes its target, so the event is not bound to one process.
    simulated::InputRouter(state_, clock_).deliver(event, 0);
}

void SimulatedDesktop::postToPid(int32_t pid, const SyntheticEvent& event) {
    auto lock = lockAndCatchUp();
    simulated::InputRouter(state_, clock_).deliver(event, pid);
}

// Workspace.

namespace {

// Takes a snapshot, so later changes in state_ do not reach the caller's copy. The caller must
// hold the lock.
RunningApplication running(const simulated::SimApplication& app) {
    RunningApplication r;
    r.pid = app.pid;
    r.localizedName = app.name;
    r.bundleIdentifier = app.bundleIdentifier;
    r.activationPolicy = app.activationPolicy;
    r.isTerminated = app.terminated;
    // The active flag may still be set on an application that has ended, so it is masked here.
    r.isActive = app.active && !app.terminated;
    r.isHidden = app.hidden;
    return r;
}

}  // namespace

std::vector<RunningApplication> SimulatedDesktop::runningApplications() {
    auto lock = lockAndCatchUp();
    std::vector<RunningApplication> list;
    // Applications that have ended stay in the list, marked by isTerminated.
    for (auto& app : state_.applications) list.push_back(running(app));
    return list;
}

std::optional<RunningApplication> SimulatedDesktop::runningApplication(int32_t pid) {
    auto lock = lockAndCatchUp();
    auto* app = state_.application(pid);
    if (!app) return std::nullopt;
    return running(*app);
}

bool SimulatedDesktop::processExists(int32_t pid) {
    auto lock = lockAndCatchUp();
    auto* app = state_.application(pid);
    // Both flags count: an application can be listed and not terminated and still have no process.
    return app && app->processExists && !app->terminated;
}

bool SimulatedDesktop::activate(int32_t pid, uint32_t) {
    auto lock = lockAndCatchUp();
    return DesktopBehaviour(state_, clock_).activate(pid);
}

bool SimulatedDesktop::unhide(int32_t pid) {
    auto lock = lockAndCatchUp();
    auto* app = state_.application(pid);
    // An application that is already visible also gives true; only an unknown or ended one gives
    // false.
    if (!app || app->terminated) return false;
    app->hidden = false;
    return true;
}

// Brings forward the first live application with this identifier, in list order, and starts
// nothing. It gives 0 when one was found and 1 otherwise, whatever activate() answers.
int SimulatedDesktop::openApplication(const std::string& bundleIdentifier) {
    auto lock = lockAndCatchUp();
    for (auto& app : state_.applications) {
        if (app.bundleIdentifier == bundleIdentifier && !app.terminated) {
            DesktopBehaviour(state_, clock_).activate(app.pid);
            return 0;
        }
    }
    return 1;
}

bool SimulatedDesktop::openURL(const std::string& url) {
    auto lock = lockAndCatchUp();
    DesktopBehaviour(state_, clock_).openURL(url);
    return true;
}

std::vector<std::string> SimulatedDesktop::openedURLs() {
    auto lock = lockAndCatchUp();
    return state_.openedURLs;
}

// Pasteboard.

std::vector<PasteboardItem> SimulatedDesktop::items() {
    auto lock = lockAndCatchUp();
    return state_.pasteboardItems;
}

int64_t SimulatedDesktop::changeCount() {
    auto lock = lockAndCatchUp();
    return state_.pasteboardChangeCount;
}

// Clears even when the scene refuses writes. This is the only pasteboard call here that raises the
// change count, so a clear followed by setString moves it by 1 and not by 2.
int64_t SimulatedDesktop::clearContents() {
    auto lock = lockAndCatchUp();
    state_.pasteboardItems.clear();
    return ++state_.pasteboardChangeCount;
}

bool SimulatedDesktop::setString(const std::string& text, const std::string& type) {
    auto lock = lockAndCatchUp();
    if (state_.pasteboardRefusesWrites) return false;
    // Comes after the refusal check, so a refused write does not leave an empty item behind.
    if (state_.pasteboardItems.empty()) state_.pasteboardItems.emplace_back();
    auto& types = state_.pasteboardItems.front().dataByType;
    // A type that the first item already has is replaced in place and keeps its position; a new
    // type goes to the end. Other items are not touched.
    for (auto& [existing, data] : types) {
        if (existing == type) {
            data = text;
            return true;
        }
    }
    types.emplace_back(type, text);
    return true;
}

bool SimulatedDesktop::writeObjects(const std::vector<PasteboardItem>& items) {
    auto lock = lockAndCatchUp();
    if (state_.pasteboardRefusesWrites) return false;
    // Appends to what is there; a caller that wants to replace the contents clears them first.
    state_.pasteboardItems.insert(state_.pasteboardItems.end(), items.begin(), items.end());
    return true;
}

// Capture.

std::vector<Screen> SimulatedDesktop::screens() {
    auto lock = lockAndCatchUp();
    return state_.screens;
}

std::optional<Screen> SimulatedDesktop::mainScreen() {
    auto lock = lockAndCatchUp();
    if (state_.screens.empty()) return std::nullopt;
    // The first screen listed counts as the main one.
    return state_.screens.front();
}

std::optional<Bitmap> SimulatedDesktop::windowListImage(uint32_t windowId, uint32_t, uint32_t) {
    auto lock = lockAndCatchUp();
    if (state_.windowListImage != simulated::CaptureEngine::works) return std::nullopt;
    // Passes no size, unlike captureWindowImage, which asks for an exact width and height.
    return simulated::WindowRenderer(state_, clock_.now()).render(windowId, std::nullopt);
}

// Blocks the calling thread for captureHangSeconds of real time, not of clock_, or until the
// desktop is being destroyed. The wait gives up the mutex, so other threads can go on using the
// desktop. It takes the lock itself and must be called without it.
void SimulatedDesktop::hang() {
    std::unique_lock lock(mutex_);
    ++hanging_;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(state_.captureHangSeconds);
    // The predicate looks only at closing_, so a notification from another hang that ends does not
    // cut this one short.
    hangEnded_.wait_until(lock, until, [this] { return closing_; });
    --hanging_;
    // The destructor may be waiting for hanging_ to reach 0, so it has to be woken after the count
    // drops.
    hangEnded_.notify_all();
}

// Decides how a stream capture goes before any image is made. `fails` throws at once and `hangs`
// throws after the wait, so a caller gets a value back only for the other settings.
simulated::CaptureEngine SimulatedDesktop::streamEngine() {
    simulated::CaptureEngine engine;
    {
        // The setting is copied out in its own block so that the lock is released before hang()
        // takes it again.
        auto lock = lockAndCatchUp();
        engine = state_.screenCaptureKit;
    }
    if (engine == simulated::CaptureEngine::hangs) hang();
    if (engine == simulated::CaptureEngine::fails || engine == simulated::CaptureEngine::hangs)
        throw std::runtime_error("the stream-capture engine failed");
    return engine;
}

std::vector<uint32_t> SimulatedDesktop::shareableWindowIds() {
    // Called for its wait and its error only. The result is not used, so an engine set to noImage
    // still lists the windows.
    streamEngine();
    auto lock = lockAndCatchUp();
    std::vector<uint32_t> ids;
    for (auto& window : state_.windowList)
        if (simulated::WindowList::isOnScreen(state_, window)) ids.push_back(window.number);
    return ids;
}

std::optional<Bitmap> SimulatedDesktop::captureWindowImage(uint32_t windowId, int width, int height) {
    // Runs before the lock, which it takes itself, and before the size check, so a failing engine
    // throws even when the width is 0.
    const simulated::CaptureEngine engine = streamEngine();
    auto lock = lockAndCatchUp();
    if (engine == simulated::CaptureEngine::noImage || width <= 0 || height <= 0) return std::nullopt;
    return simulated::WindowRenderer(state_, clock_.now()).render(windowId, std::make_pair(width, height));
}

// Permissions.

bool SimulatedDesktop::probePermission(PermissionState& state, const char* name) {
    // The probe is counted on each call, also when the answer then comes from the timeline.
    if (state.probe()) return true;
    // Only a permission the scene did not grant waits for the lock, to see whether the timeline granted it.
    auto lock = lockAndCatchUp();
    // With grantedFromProbe at 5, the second probe is still true once this name is among the
    // granted permissions.
    return state_.grantedPermissions.count(name) != 0;
}

bool SimulatedDesktop::accessibilityTrusted() { return probePermission(accessibility_, "accessibility"); }
bool SimulatedDesktop::screenCaptureTrusted() { return probePermission(screenRecording_, "screenRecording"); }
// Shares its counter with screenCaptureTrusted: with grantedFromProbe at 2, one check followed by
// one request is granted.
bool SimulatedDesktop::requestScreenCaptureAccess() { return probePermission(screenRecording_, "screenRecording"); }

// Private entry points.

bool SimulatedDesktop::resolveSymbol(const std::string&, const std::string& name) {
    // The library argument is ignored, so a name counts as missing whichever library is asked.
    return missingSymbols_.count(name) == 0;
}

// Changes only the caller's event and not state_, so it needs no lock.
void SimulatedDesktop::setWindowLocation(SyntheticEvent& event, CGPoint point) { event.windowLocation = point; }

int32_t SimulatedDesktop::postEventRecordTo(const ProcessSerialNumber& psn, const EventRecord& record) {
    auto lock = lockAndCatchUp();
    // Reads the target pid from the low half, where getProcessForPID puts it, so the two must
    // agree on this layout.
    return simulated::InputRouter(state_, clock_).postRecord(static_cast<int32_t>(psn.lowLongOfPSN), record);
}

// The serial number is simply the pid: 501 gives a high half of 0 and a low half of 501. On
// failure `psn` is left as it was.
int32_t SimulatedDesktop::getProcessForPID(int32_t pid, ProcessSerialNumber& psn) {
    auto lock = lockAndCatchUp();
    auto* app = state_.application(pid);
    // processLookupFails lets a scene refuse this lookup for an application that is otherwise
    // running.
    if (!app || app->terminated || !app->processExists || app->processLookupFails) return -600;  // procNotFound
    psn.highLongOfPSN = 0;
    psn.lowLongOfPSN = static_cast<uint32_t>(pid);
    return 0;
}

}  // namespace corvane
