#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "ComputerUseMacOS/dispatch/Provider.hpp"
#include "ComputerUseMacOS/input/Input.hpp"
#include "ComputerUseMacOS/platform/simulated/SimulatedDesktop.hpp"

namespace corvane {
namespace {

using Hit = BackgroundInputTransport::PointerHit;
using input::RecipientObservation;

/// The desktop of tests/input/scenes/desktop.json, with top-level keys replaced, behind a provider's context.
class InputOnDesktop : public ::testing::Test {
protected:
    void load(const nlohmann::json& overrides = nlohmann::json::object()) {
        std::ifstream file(std::string(CORVANE_TEST_DATA_DIR) + "/input/scenes/desktop.json");
        std::stringstream text;
        text << file.rdbuf();
        nlohmann::json scene = nlohmann::json::parse(text.str());
        // An override replaces the whole value of its key and is not merged: passing
        // "applications" drops the applications of the scene file.
        for (auto it = overrides.begin(); it != overrides.end(); ++it) scene[it.key()] = it.value();
        // The new desktop starts with the scene's own state, so nothing clicked or logged before a
        // second load carries over.
        desktop = SimulatedDesktop::fromSceneText(scene.dump(), "desktop.json");
        provider = std::make_unique<Provider>(desktop->platform());
    }
    void SetUp() override { load(); }

    Platform& platform() { return provider->platform(); }
    static Snapshot window(int32_t pid, uint32_t windowId, CGRect bounds = {{0, 0}, {500, 400}}) {
        Snapshot snapshot;
        snapshot.app.pid = pid;
        snapshot.windowId = windowId;
        snapshot.windowBounds = bounds;
        return snapshot;
    }
    AXValue get(const std::string& id, const std::string& attribute) {
        return desktop->attribute(id, attribute).value_or(AXValue("(absent)"));
    }
    template <typename Body>
    ProviderError errorOf(Body&& body) {
        try {
            body();
        } catch (const ProviderError& error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        return ProviderError::coded("", "");
    }
    void backgroundClick(const Snapshot& target, CGPoint point, int64_t count = 1, Hit hit = Hit::other) {
        input::withTransportErrors(platform(), [&] {
            input::backgroundTransport(provider->context())
                .click(input::backgroundTarget(target), point, MouseButtonSelection::left, count, 0, hit);
        });
    }

    std::unique_ptr<SimulatedDesktop> desktop;
    // Declared after desktop so that it is destroyed first, since it was built on the desktop's
    // platform.
    std::unique_ptr<Provider> provider;
};

TEST_F(InputOnDesktop, AForegroundClickReachesTheFrontmostWindowUnderThePoint) {
    const double before = desktop->clock().now();
    // The modifier shows up only as a flag on the three events, the move included; the log holds
    // no separate event for it.
    input::click(platform(), {60, 52}, MouseButtonSelection::left, 1, {{56, kCGEventFlagMaskShift}}, window(10, 100));
    EXPECT_EQ(get("ok", "AXTitle"), AXValue("Clicked"));
    // The small tolerance absorbs rounding in the summed clock.
    EXPECT_GE(desktop->clock().now() - before, 0.15 - 1e-9);  // three 50 ms pauses, on the desktop's clock
    const auto log = desktop->deliveredEvents();
    ASSERT_EQ(log.size(), 3u);
    const CGEventType types[] = {CGEventType::mouseMoved, CGEventType::leftMouseDown, CGEventType::leftMouseUp};
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].event.type, types[i]);
        // 0 marks an event posted without a target process, so the window in front at that point
        // receives it.
        EXPECT_EQ(log[i].postedToPid, 0);
        EXPECT_EQ(log[i].receiverWindow, 100u);
        EXPECT_TRUE(log[i].event.fromCombinedSessionSource);
        EXPECT_EQ(log[i].event.flags, kCGEventFlagMaskShift);
        // Only the press and the release carry a click state; the move has none.
        EXPECT_EQ(log[i].event.integerFields.count(kCGMouseEventClickState), i == 0 ? 0u : 1u);
    }
}

TEST_F(InputOnDesktop, TheFenceTripsWhenTheFirstPressOfADoubleClickOpensAWindowInFront) {
    // The recipient is checked again before the second press. The first press brought up window
    // 101, so the second would have landed in a window the caller never named.
    const ProviderError error = errorOf(
        [&] { input::click(platform(), {60, 92}, MouseButtonSelection::left, 2, {}, window(10, 100)); });
    EXPECT_EQ(error.code(), "window_not_focused");
    // The message counts presses already delivered, because the caller cannot simply repeat the
    // click.
    EXPECT_EQ(error.message(),
              "pointer input aborted because target pid 10 window 100 is no longer the focused topmost recipient "
              "(current: pid 10 window 101); 1 press(es) may already have been delivered; run get-app-state and "
              "verify state before retrying");
    // A full double click would log five events; the second pair is missing.
    EXPECT_EQ(desktop->deliveredEvents().size(), 3u);  // move, down 1, up 1
}

TEST_F(InputOnDesktop, AForegroundClickIntoAWindowBehindIsRefusedBeforeAnythingIsPosted) {
    const ProviderError error = errorOf(
        [&] { input::click(platform(), {60, 92}, MouseButtonSelection::left, 1, {}, window(20, 200)); });
    // With no press delivered the message differs from the one above: it asks for the window to be
    // brought forward and mentions no earlier input.
    EXPECT_EQ(error.message(),
              "pointer input aborted because target pid 20 window 200 is no longer the focused topmost recipient "
              "(current: pid 10 window 100); bring the target window forward, run get-app-state again, and retry");
    EXPECT_TRUE(desktop->deliveredEvents().empty());
    // The same two windows asked about directly: the answer agrees with what the click accepts and
    // refuses.
    EXPECT_TRUE(input::isTargetWindowFocused(platform(), window(10, 100)));
    EXPECT_FALSE(input::isTargetWindowFocused(platform(), window(20, 200)));
}

TEST_F(InputOnDesktop, EventsThatCannotBeCreatedFailTheirRequest) {
    load({{"events", {{"source", "fails"}}}});
    EXPECT_EQ(errorOf([&] { input::click(platform(), {60, 52}, MouseButtonSelection::left, 1, {}, window(10, 100)); }),
              ProviderError::coded("accessibility_error", "failed to create event source"));
    load({{"events", {{"mouse", {{"failsAfter", 2}}}}}});
    EXPECT_EQ(errorOf([&] { input::click(platform(), {60, 52}, MouseButtonSelection::left, 1, {}, window(10, 100)); }),
              ProviderError::coded("accessibility_error", "failed to create mouse event"));
    EXPECT_EQ(desktop->deliveredEvents().size(), 1u);  // the move; the press was never posted
    EXPECT_EQ(get("ok", "AXTitle"), AXValue("OK"));
    EXPECT_EQ(errorOf([&] { input::mouseEvent(platform().events, CGEventType::mouseMoved, {1, 1}); }),
              ProviderError::coded("accessibility_error", "failed to create mouse event"));
    EXPECT_EQ(errorOf([&] { input::mouseEvent(platform().events, CGEventType::mouseMoved, {NAN, 1}); }),
              ProviderError::coded("invalid_argument", "pointer coordinates are out of range"));
    load({{"events", {{"keyboard", "fails"}}}});
    EXPECT_EQ(errorOf([&] { input::keyEvents(platform(), "cmd+a"); }),
              ProviderError::coded("accessibility_error", "failed to create input event"));
    EXPECT_EQ(errorOf([&] { input::keyEvents(platform(), "cmd+f5"); }),
              ProviderError::coded("invalid_argument", "unsupported key 'cmd+f5'"));
}

TEST_F(InputOnDesktop, ABackgroundClickReachesTheWindowOfItsNumberBehindTheFrontWindow) {
    backgroundClick(window(20, 200), {40, 90});
    EXPECT_EQ(get("back.box", "AXValue"), AXValue(1));
    // A plain element needs no key window, so the click sends events alone.
    EXPECT_TRUE(desktop->deliveredRecords().empty());
    const auto log = desktop->deliveredEvents();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].postedToPid, 20);
    // Window 200 gets the event although window 100 lies in front of it at this point: delivery
    // follows the window number, not the stacking order.
    EXPECT_EQ(log[0].receiverWindow, 200u);
    EXPECT_EQ(log[0].event.windowLocation, (CGPoint{40, 90}));
    EXPECT_EQ(get("ok", "AXTitle"), AXValue("OK"));  // the front window at the same point saw nothing

    // Web content gets the key window for the duration of the click, and loses it afterwards.
    backgroundClick(window(20, 201, {{600, 0}, {400, 300}}), {700, 100}, 1, Hit::webKitContent);
    const auto records = desktop->deliveredRecords();
    // Focus, two phase records and the release, in that order.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records.front().record, BackgroundInputTransport::keyFocusRecord(201, true));
    EXPECT_EQ(records.back().record, BackgroundInputTransport::keyFocusRecord(201, false));
}

TEST_F(InputOnDesktop, BackgroundKeysTypeIntoTheTargetWindowOfABackgroundApplication) {
    const auto transport = input::backgroundTransport(provider->context());
    std::vector<SyntheticEvent> keys = input::textEvents(platform(), "hé");
    const auto enter = input::keyEvents(platform(), "shift+1");
    keys.insert(keys.end(), enter.begin(), enter.end());
    input::withTransportErrors(platform(),
                               [&] { transport.sendKeys(keys, input::backgroundTarget(window(20, 200))); });
    EXPECT_EQ(get("back.field", "AXValue"), AXValue("hé!"));
    EXPECT_EQ(desktop->deliveredRecords().size(), 4u);

    // The frontmost application keeps its key window.
    EXPECT_EQ(errorOf([&] {
                  input::withTransportErrors(
                      platform(), [&] { transport.sendKeys(keys, input::backgroundTarget(window(10, 101))); });
              }),
              ProviderError::coded("background_unavailable",
                                   "background input cannot change the key window of the active app; retry with "
                                   "--restore-window to target this window explicitly"));
}

TEST_F(InputOnDesktop, TransportFailuresBecomeTheirWireErrors) {
    load({{"privateEntryPoints", {{"missing", {"SLPSPostEventRecordTo"}}}}});
    EXPECT_EQ(errorOf([&] { backgroundClick(window(20, 200), {40, 90}); }),
              ProviderError::coded("background_unavailable",
                                   "background input is unavailable on this macOS version (missing "
                                   "SLPSPostEventRecordTo); retry with --restore-window to bring the app forward and "
                                   "use foreground input"));
    EXPECT_TRUE(desktop->deliveredEvents().empty());
    // The handshake reports the same lack, so a client can learn of it before trying any input.
    EXPECT_EQ(provider->handle("handshake", {})["supports"]["input"]["background"], false);

    // Two applications that fail at different stages: pid 20 is found but refuses its key focus
    // records with status -25, while pid 40 already fails the process lookup.
    nlohmann::json refusing = nlohmann::json::parse(R"([{"pid": 20, "keyFocusRecords": -25, "windows": [
        {"id": "back", "windowNumber": 200, "frame": [0, 0, 500, 400]}]},
        {"pid": 40, "processLookupFails": true, "windows": [
        {"id": "gone", "windowNumber": 400, "frame": [0, 0, 500, 400]}]}])");
    load({{"applications", refusing}});
    // The hit must be web content here, because a plain click sends no records and would never
    // meet the refusal.
    EXPECT_EQ(errorOf([&] { backgroundClick(window(20, 200), {40, 90}, 1, Hit::webKitContent); }),
              ProviderError::coded("window_not_focused",
                                   "background key-window focus record failed (status -25); input may already have "
                                   "been delivered, so inspect current state before retrying"));
    // The lookup fails before any input, so this message can state that nothing was delivered,
    // where the one above has to warn that something may have been.
    EXPECT_EQ(errorOf([&] { backgroundClick(window(40, 400), {40, 90}, 1, Hit::webKitContent); }),
              ProviderError::coded("app_not_found", "the target app quit before input was delivered"));
}

TEST_F(InputOnDesktop, RecipientsAndPointerHitsAreReadFromTheDesktop) {
    Accessibility& ax = platform().accessibility;
    // Counts how often the window list is fetched, to show that it is read on demand.
    int candidateReads = 0;
    const input::WindowCandidates candidates = [&] {
        ++candidateReads;
        return WindowCapture::candidates(platform().windowServer, 30);
    };
    using Recipient = input::Recipient;
    EXPECT_EQ(input::pointerRecipient(ax, desktop->element("back.box"), 20, candidates),
              RecipientObservation::focused(Recipient{20, 200}));
    // The element led to its window number by itself, so the list was not needed.
    EXPECT_EQ(candidateReads, 0);
    // Without any window number, a window is told by its frame: two windows with one frame cannot be.
    EXPECT_EQ(input::pointerRecipient(ax, desktop->element("twin.a.text"), 30, candidates),
              RecipientObservation::unavailable());
    // Only one window has this frame, so the match is clear and yields window 302.
    EXPECT_EQ(input::pointerRecipient(ax, desktop->element("solo.text"), 30, candidates),
              RecipientObservation::focused(Recipient{30, 302}));
    // 1e39 does not fit in a float, whose largest value is about 3.4e38. Such a point gives
    // unavailable, while the next one can be tested and gives dismissed; the two outcomes must
    // stay distinct.
    EXPECT_EQ(input::hitTestSyntheticClickRecipient(ax, {1e39, 0}, 10, candidates), RecipientObservation::unavailable());
    EXPECT_EQ(input::hitTestSyntheticClickRecipient(ax, {1150, 750}, 10, candidates), RecipientObservation::dismissed());
    EXPECT_EQ(input::hitTestSyntheticClickRecipient(ax, {60, 52}, 10, candidates),
              RecipientObservation::focused(Recipient{10, 100}));

    // The same rules as for the literal tree, now with roles and names read through the desktop's
    // accessibility interface.
    EXPECT_EQ(input::classifyPointerHit(ax, desktop->element("web.link")), Hit::webKitContent);
    EXPECT_EQ(input::classifyPointerHit(ax, desktop->element("chrome.link")), Hit::other);
    EXPECT_EQ(input::classifyPointerHit(ax, desktop->element("popup")), Hit::popupMenu);
    EXPECT_EQ(input::classifyPointerHit(ax, desktop->element("ok")), Hit::other);
}

}  // namespace
}  // namespace corvane
