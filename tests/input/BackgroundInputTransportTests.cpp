/*
 * Pins down the exact order of records, pauses and posted events with which the background
 * transport delivers clicks, keys, drags and scrolls to a process, without touching a real
 * desktop. A test sets up a FakePlatform, takes a transport whose callbacks write into that fake,
 * runs an operation and compares the shared timeline or the posted events with literals. Failures
 * are injected through the fake's fields and come back as values through failureOf. The last test
 * uses a literal accessibility tree instead, to check how the element under the pointer decides
 * which click sequence applies.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ComputerUseMacOSCore/input/BackgroundInputTransport.hpp"

namespace corvane {
namespace {

using Transport = BackgroundInputTransport;
using Failure = Transport::Failure;

// Window 258 is 0x0102, so its two low bytes differ and a swapped byte order would show. The
// origin (100, 50) is not zero, so screen and window coordinates differ as well.
const Transport::Target target{42, 258, CGRect{{100, 50}, {800, 600}}};

// Names a record from its bytes: 0x0D at byte 8 is a key focus record, told apart by byte 138, and
// other records are named by their phase number. The name serves both as timeline text and as the
// key into recordStatus.
std::string recordName(const EventRecord& record) {
    if (record[8] == 0x0D) return record[138] == 1 ? "focus" : "release";
    return "phase" + std::to_string(record[8]);
}

/// A platform in literals: it logs every post, record and pause in one timeline and fails where told.
struct FakePlatform {
    PrivateSymbols symbols;
    std::vector<std::string> timeline;
    std::vector<SyntheticEvent> posted;
    bool frontmost = false;
    // Empty stands for a focused window that cannot be determined.
    std::optional<uint32_t> focusedWindow;
    // Returned by the process lookup; anything but 0 makes the lookup fail.
    int32_t processStatus = 0;
    std::map<std::string, int32_t> recordStatus;  ///< by record name; 0 when absent
    // Counted from 0 over all events of this fake; -1 matches no index, so nothing fails by
    // default.
    int failEventAt = -1;                         ///< the index of the event whose creation fails
    int eventsMade = 0;

    FakePlatform() {
        symbols.loaded = PrivateSymbols::Loaded{
            [](SyntheticEvent& event, CGPoint p) { event.windowLocation = p; },
            [this](const ProcessSerialNumber& psn, const EventRecord& record) {
                // Logged before the status is looked up, so a record that is refused still appears
                // in the timeline.
                timeline.push_back(recordName(record) + " to psn " + std::to_string(psn.lowLongOfPSN));
                auto it = recordStatus.find(recordName(record));
                return it == recordStatus.end() ? 0 : it->second;
            },
            [this](int32_t pid, ProcessSerialNumber& psn) {
                // The serial number is derived from the pid, so pid 42 appears as psn 1042 in the
                // expected timelines.
                psn.lowLongOfPSN = static_cast<uint32_t>(pid) + 1000;
                return processStatus;
            },
        };
    }

    std::optional<SyntheticEvent> make(CGEventType type, CGPoint location) {
        // The counter advances on failed attempts too, so eventsMade tells how often creation was
        // tried.
        if (eventsMade++ == failEventAt) return std::nullopt;
        SyntheticEvent event;
        event.type = type;
        event.location = location;
        return event;
    }

    // The callbacks and the symbols pointer refer to this object, so the fake must outlive the
    // transport and stay where it is. Its fields are read when a callback runs, so a change made
    // after this call still takes effect.
    Transport transport() {
        Transport::Services s;
        s.symbols = &symbols;
        s.createMouseEvent = [this](CGEventType type, CGPoint p, uint32_t button) {
            auto event = make(type, p);
            if (event) event->mouseButton = button;
            return event;
        };
        s.createScrollWheelEvent = [this](uint32_t units, int32_t w1, int32_t w2) {
            auto event = make(CGEventType::scrollWheel, {});
            if (event) event->scrollUnits = units, event->wheel1 = w1, event->wheel2 = w2;
            return event;
        };
        s.postToPid = [this](int32_t pid, const SyntheticEvent& event) {
            posted.push_back(event);
            // The click state is part of the text; for events that carry none, such as keys, it
            // reads as 0.
            timeline.push_back("post " + std::to_string(static_cast<int>(event.type)) + " state " +
                               std::to_string(event.integerField(kCGMouseEventClickState)) + " to " + std::to_string(pid));
        };
        s.isFrontmost = [this](int32_t) { return frontmost; };
        s.focusedWindowID = [this](int32_t) { return focusedWindow; };
        // Pauses are only noted, so the tests check their length and place without waiting.
        s.sleepMilliseconds = [this](int64_t ms) { timeline.push_back("sleep " + std::to_string(ms)); };
        return Transport(std::move(s));
    }
};

// Turns a thrown Failure into a value that can be compared, and gives nullopt when the body
// returns normally. Exceptions of other types pass through.
template <typename Body>
std::optional<Failure> failureOf(Body&& body) {
    try {
        body();
    } catch (const Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

TEST(BackgroundInputTransport, RecordsForWindow258HaveTheirBytes) {
    const EventRecord focus = Transport::keyFocusRecord(258, true);
    const EventRecord release = Transport::keyFocusRecord(258, false);
    // The offsets that are not zero. Bytes 60 and 61 hold the window number, low byte first: 258 =
    // 1 * 256 + 2 gives 2, then 1.
    std::map<size_t, uint8_t> expected{{4, 0xF8}, {8, 0x0D}, {60, 2}, {61, 1}, {138, 1}};
    for (size_t i = 0; i < focus.size(); ++i) {
        EXPECT_EQ(focus[i], expected.count(i) ? expected[i] : 0) << "focus byte " << i;
        // The release record differs from the focus record in byte 138 alone, 2 instead of 1.
        EXPECT_EQ(release[i], i == 138 ? 2 : (expected.count(i) ? expected[i] : 0)) << "release byte " << i;
    }
    for (uint8_t phase : {1, 2}) {
        const EventRecord record = Transport::phaseRecord(258, phase);
        for (size_t i = 0; i < record.size(); ++i) {
            uint8_t want = 0;
            if (i == 4) want = 0xF8;
            if (i == 8) want = phase;
            // Sixteen bytes, 32 to 47, are filled; the window number sits at the same offsets as
            // in the focus record.
            if (i >= 32 && i < 48) want = 0xFF;
            if (i == 58) want = 0x10;
            if (i == 60) want = 2;
            if (i == 61) want = 1;
            EXPECT_EQ(record[i], want) << "phase " << int(phase) << " byte " << i;
        }
    }
}

TEST(BackgroundInputTransport, ADoubleClickOnAPlainElementPostsStampedPressesWithoutRecords) {
    FakePlatform platform;
    platform.transport().click(target, {130, 80}, MouseButtonSelection::left, 2, kCGEventFlagMaskShift,
                               Transport::PointerHit::other);
    // The click state counts presses, not events: both halves of the first press carry 1, both of
    // the second carry 2. A 28 ms pause follows each event, the last included, and a plain element
    // needs no focus or phase record.
    EXPECT_EQ(platform.timeline,
              (std::vector<std::string>{"post 1 state 1 to 42", "sleep 28", "post 2 state 1 to 42", "sleep 28",
                                        "post 1 state 2 to 42", "sleep 28", "post 2 state 2 to 42", "sleep 28"}));
    for (const SyntheticEvent& event : platform.posted) {
        EXPECT_EQ(event.integerField(Transport::windowIDField), 258);
        // Screen point minus window origin: (130 - 100, 80 - 50) = (30, 30).
        EXPECT_EQ(event.windowLocation, (CGPoint{30, 30}));
        EXPECT_EQ(event.location, (CGPoint{130, 80}));
        EXPECT_EQ(event.flags, kCGEventFlagMaskShift);
    }
}

TEST(BackgroundInputTransport, AClickOnWebContentRunsInsideTheKeyWindowSequence) {
    FakePlatform platform;
    platform.transport().click(target, {130, 80}, MouseButtonSelection::right, 1, 0, Transport::PointerHit::webKitContent);
    // The records surround the click: focus, 20 ms, both phases, 50 ms, then the press, and
    // another 50 ms before the release. That last pause comes on top of the 28 ms after the button
    // goes up.
    EXPECT_EQ(platform.timeline,
              (std::vector<std::string>{"focus to psn 1042", "sleep 20", "phase1 to psn 1042", "phase2 to psn 1042",
                                        "sleep 50", "post 3 state 1 to 42", "sleep 28", "post 4 state 1 to 42",
                                        "sleep 28", "sleep 50", "release to psn 1042"}));
    EXPECT_EQ(platform.posted.front().mouseButton, 1u);
}

TEST(BackgroundInputTransport, TheKeyWindowIsReleasedOnEveryPathPastTheProcessLookup) {
    struct Case {
        std::string name;
        std::map<std::string, int32_t> recordStatus;
        bool bodyFails;
        std::optional<Failure> expected;
        std::vector<std::string> timeline;
    };
    // "body" is pushed by the test's own callback, which shows where the input falls between the
    // records.
    const std::vector<std::string> full{"focus to psn 1042", "sleep 20", "phase1 to psn 1042", "phase2 to psn 1042",
                                        "sleep 50", "body", "sleep 50", "release to psn 1042"};
    // Two rules are fixed here. Once the focus record has been tried, the release is sent even if
    // that record was refused, though the remaining steps are skipped. And a failing release wins
    // over a failing body: with both, the caller sees status -9 and not the event creation
    // failure.
    const Case cases[] = {
        {"success", {}, false, std::nullopt, full},
        {"the release fails after the input", {{"release", -7}}, false, Failure::focusRecordFailed(-7), full},
        {"the body fails", {}, true, Failure::eventCreationFailed(), full},
        {"the body and the release fail", {{"release", -9}}, true, Failure::focusRecordFailed(-9), full},
        {"the focus record fails", {{"focus", 5}}, false, Failure::focusRecordFailed(5),
         {"focus to psn 1042", "sleep 50", "release to psn 1042"}},
        {"a phase record fails", {{"phase2", 3}}, false, Failure::focusRecordFailed(3),
         {"focus to psn 1042", "sleep 20", "phase1 to psn 1042", "phase2 to psn 1042", "sleep 50", "release to psn 1042"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform platform;
        platform.recordStatus = c.recordStatus;
        const auto failure = failureOf([&] {
            platform.transport().withKeyWindow(target, [&] {
                platform.timeline.push_back("body");
                if (c.bodyFails) throw Failure::eventCreationFailed();
            });
        });
        EXPECT_EQ(failure, c.expected);
        EXPECT_EQ(platform.timeline, c.timeline);
    }

    FakePlatform other;
    // An exception the transport does not know also leads to the release and then reaches the
    // caller unchanged.
    EXPECT_THROW(other.transport().withKeyWindow(target, [] { throw std::runtime_error("other"); }), std::runtime_error);
    EXPECT_EQ(other.timeline.back(), "release to psn 1042");

    FakePlatform gone;
    gone.processStatus = -600;
    // The lookup comes before the focus record, so when it fails there is nothing to release and
    // the timeline stays empty.
    EXPECT_EQ(failureOf([&] { gone.transport().sendKeys({SyntheticEvent{}}, target); }), Failure::processNotFound());
    EXPECT_TRUE(gone.timeline.empty());
}

TEST(BackgroundInputTransport, AFrontmostApplicationTakesKeysOnlyInItsKeyWindow) {
    FakePlatform platform;
    platform.frontmost = true;
    platform.focusedWindow = 258;
    SyntheticEvent key;
    key.type = CGEventType::keyDown;
    platform.transport().sendKeys({key, key}, target);
    // The target window already has the keyboard, so the keys are posted directly, with no records
    // and no pauses.
    EXPECT_EQ(platform.timeline, (std::vector<std::string>{"post 10 state 0 to 42", "post 10 state 0 to 42"}));

    // Another focused window and an unknown one are refused alike, before anything is posted.
    for (std::optional<uint32_t> focused : {std::optional<uint32_t>(259), std::optional<uint32_t>()}) {
        FakePlatform other;
        other.frontmost = true;
        other.focusedWindow = focused;
        EXPECT_EQ(failureOf([&] { other.transport().sendKeys({key}, target); }), Failure::targetWindowNotKey());
        EXPECT_TRUE(other.timeline.empty());
    }
}

TEST(BackgroundInputTransport, MissingEntryPointsMakeEveryOperationUnavailableBeforeAnyEvent) {
    FakePlatform platform;
    // The lookup finds all names but one, and the fake's working functions are passed along, so
    // the missing name alone causes the refusal.
    platform.symbols = PrivateSymbols::resolve(
        [](std::string_view, std::string_view name) { return name != "SLPSPostEventRecordTo"; }, *platform.symbols.loaded);
    const Transport transport = platform.transport();
    EXPECT_FALSE(transport.isAvailable());
    EXPECT_EQ(transport.missingSymbols(), std::vector<std::string>{"SLPSPostEventRecordTo"});
    const Failure unavailable = Failure::unavailable({"SLPSPostEventRecordTo"});
    EXPECT_EQ(failureOf([&] { transport.scroll(target, {1, 1}, -3, 0, kCGScrollEventUnitLine); }), unavailable);
    EXPECT_EQ(failureOf([&] { transport.click(target, {1, 1}, MouseButtonSelection::left, 1, 0, Transport::PointerHit::other); }), unavailable);
    EXPECT_EQ(failureOf([&] { transport.press(target, {1, 1}, MouseButtonSelection::left, 2, 0); }), unavailable);
    EXPECT_EQ(failureOf([&] { transport.drag(target, {1, 1}, {5, 5}); }), unavailable);
    // Even an empty list of keys is refused, so availability is checked before the transport looks
    // at its input.
    EXPECT_EQ(failureOf([&] { transport.sendKeys({}, target); }), unavailable);
    // No event was even created, a stronger claim than that none was posted.
    EXPECT_EQ(platform.eventsMade, 0);
    EXPECT_TRUE(platform.timeline.empty());
}

TEST(BackgroundInputTransport, ADragMovesInTenStepsInsideTheKeyWindowAndAFailedEventPostsNothing) {
    FakePlatform platform;
    platform.transport().drag(target, {100, 100}, {200, 150});
    // One press, ten moves and one release of the button.
    ASSERT_EQ(platform.posted.size(), 12u);
    EXPECT_EQ(platform.posted[0].type, CGEventType::leftMouseDown);
    // Index 3 is the third of ten steps over (100, 50): (100 + 3 * 10, 100 + 3 * 5) = (130, 115).
    // The tenth step lands exactly on the end point.
    EXPECT_EQ(platform.posted[3].location, (CGPoint{130, 115}));
    EXPECT_EQ(platform.posted[10].location, (CGPoint{200, 150}));
    EXPECT_EQ(platform.posted[11].type, CGEventType::leftMouseUp);
    for (const auto& event : platform.posted) EXPECT_EQ(event.integerField(kCGMouseEventClickState), 1);
    EXPECT_EQ(std::count(platform.timeline.begin(), platform.timeline.end(), "sleep 10"), 10);
    EXPECT_EQ(platform.timeline.front(), "focus to psn 1042");
    EXPECT_EQ(platform.timeline.back(), "release to psn 1042");

    FakePlatform failing;
    // Index 11 is the button's release, the last of the twelve events. That nothing was posted
    // shows all events are created before the first goes out; otherwise a failure here would leave
    // the button held down in the target.
    failing.failEventAt = 11;
    EXPECT_EQ(failureOf([&] { failing.transport().drag(target, {100, 100}, {200, 150}); }), Failure::eventCreationFailed());
    FakePlatform failingClick;
    failingClick.failEventAt = 3;  // the second press's up
    EXPECT_EQ(failureOf([&] {
                  failingClick.transport().click(target, {1, 1}, MouseButtonSelection::left, 2, 0, Transport::PointerHit::other);
              }),
              Failure::eventCreationFailed());
    EXPECT_TRUE(failing.posted.empty());
    EXPECT_TRUE(failingClick.posted.empty());
}

TEST(BackgroundInputTransport, AScrollIsOneStampedWheelEvent) {
    FakePlatform platform;
    platform.transport().scroll(target, {300, 400}, -3, 2, kCGScrollEventUnitLine);
    ASSERT_EQ(platform.posted.size(), 1u);
    const SyntheticEvent& wheel = platform.posted.front();
    EXPECT_EQ(wheel.type, CGEventType::scrollWheel);
    EXPECT_EQ(wheel.location, (CGPoint{300, 400}));
    // (300 - 100, 400 - 50), relative to the window as for clicks.
    EXPECT_EQ(wheel.windowLocation, (CGPoint{200, 350}));
    EXPECT_EQ(wheel.integerField(Transport::windowIDField), 258);
    EXPECT_EQ(std::make_pair(wheel.wheel1, wheel.wheel2), std::make_pair(-3, 2));
}

/// An accessibility tree in literals: element id → (role, parent id, advertised names).
struct Tree {
    struct Node {
        std::optional<std::string> role;
        // 0 means no parent, so element ids start at 1.
        uint64_t parent = 0;
        std::vector<std::string> names;
    };
    std::map<uint64_t, Node> nodes;

    // The callbacks point into this tree, which must outlive them. An id missing from nodes makes
    // at throw, so a mistake in a test's table does not pass unnoticed.
    Transport::ElementReads reads() const {
        return {
            [this](const AXElement& e) { return nodes.at(e.id).role; },
            [this](const AXElement& e) -> std::optional<AXElement> {
                const uint64_t parent = nodes.at(e.id).parent;
                if (!parent) return std::nullopt;
                return AXElement::element(1, parent);
            },
            [this](const AXElement& e) -> std::optional<std::vector<std::string>> { return nodes.at(e.id).names; },
        };
    }
    Transport::PointerHit classify(uint64_t id) const { return Transport::classifyPointerHit(AXElement::element(1, id), reads()); }
};

TEST(BackgroundInputTransport, PointerHitsAreClassifiedByTheNearestTellingAncestor) {
    Tree tree;
    // Each row is id, role, parent id and advertised names. Elements 6 and 8 are both web areas
    // and differ only in the ChromeAXNodeId name.
    tree.nodes = {
        {1, {"AXWindow", 0, {}}},
        {2, {"AXPopUpButton", 1, {}}},
        {3, {"AXMenu", 2, {}}},
        {4, {"AXMenuItem", 3, {}}},
        {5, {"AXStaticText", 2, {}}},
        {6, {"AXWebArea", 1, {"AXRole"}}},
        {7, {"AXLink", 6, {}}},
        {8, {"AXWebArea", 1, {"AXRole", "ChromeAXNodeId"}}},
        {9, {"AXButton", 8, {}}},
        {10, {std::nullopt, 6, {}}},
        {11, {"AXGroup", 0, {}}},
        {12, {"AXMenuButton", 1, {}}},
    };
    EXPECT_EQ(tree.classify(4), Transport::PointerHit::other);  // two levels below the pop-up button
    // The direct child of a pop-up button counts as part of it, unlike the menu item above.
    EXPECT_EQ(tree.classify(5), Transport::PointerHit::popupMenu);
    EXPECT_EQ(tree.classify(2), Transport::PointerHit::popupMenu);
    EXPECT_EQ(tree.classify(12), Transport::PointerHit::popupMenu);
    EXPECT_EQ(tree.classify(7), Transport::PointerHit::webKitContent);
    // Element 10 has no readable role; the walk goes on to its parent, the web area 6, instead of
    // giving up.
    EXPECT_EQ(tree.classify(10), Transport::PointerHit::webKitContent);
    // The nearest web area advertises ChromeAXNodeId, so its content is treated as a plain
    // element.
    EXPECT_EQ(tree.classify(9), Transport::PointerHit::other);
    // The walk ends at an element without a parent, and nothing telling was found.
    EXPECT_EQ(tree.classify(11), Transport::PointerHit::other);

    Tree deep;  // a web area 48 elements up is out of reach, 47 up is not
    deep.nodes[1] = {"AXWebArea", 0, {}};
    // Element n stands n - 1 levels below the web area, so 48 is 47 levels away and 49 is 48. The
    // walk therefore looks at 48 elements at most, the starting one included.
    for (uint64_t id = 2; id <= 49; ++id) deep.nodes[id] = {"AXGroup", id - 1, {}};
    EXPECT_EQ(deep.classify(48), Transport::PointerHit::webKitContent);
    EXPECT_EQ(deep.classify(49), Transport::PointerHit::other);
}

}  // namespace
}  // namespace corvane
