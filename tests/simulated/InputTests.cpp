#include <gtest/gtest.h>

#include "tests/simulated/SimulatedTestSupport.hpp"

namespace corvane {
namespace {

// GoogleTest constructs a new fixture for each test, so every test starts from a freshly loaded
// scene and no edit carries over.
class SimulatedInput : public ::testing::Test {
protected:
    std::unique_ptr<SimulatedDesktop> desktop = testing::loadSimulatedScene("input.json");
    // The same object seen through its event interface. It must stay declared after desktop,
    // because members are initialised in declaration order and this one dereferences the pointer.
    EventSystem& events = *desktop;

    // A pid of 0 means foreground input through the HID tap; any other value bypasses the tap and
    // targets that process.
    void send(SyntheticEvent event, int32_t pid) {
        if (pid) events.postToPid(pid, event);
        else events.post(kCGHIDEventTap, event);
    }
    // Sends a full press and release. The window number is written to field 51 only when it is not
    // 0, so default clicks leave the target to the point alone.
    void click(CGPoint point, int32_t pid = 0, int64_t state = 1, uint32_t window = 0) {
        for (auto type : {CGEventType::leftMouseDown, CGEventType::leftMouseUp}) {
            auto event = *events.createMouseEvent(false, type, point, 0);
            event.integerFields[kCGMouseEventClickState] = state;
            if (window) event.integerFields[51] = window;
            send(event, pid);
        }
    }
    // The whole string travels on the key-down event, so key code 0 does not decide what is typed.
    // The key-up carries no text.
    void type(const std::u16string& text, int32_t pid = 0) {
        auto down = *events.createKeyboardEvent(0, true);
        down.unicodeString = text;
        send(down, pid);
        send(*events.createKeyboardEvent(0, false), pid);
    }
    // Attaches no string, so only the code and flags decide the effect. No key-up follows.
    void key(uint16_t code, uint64_t flags = 0, int32_t pid = 0) {
        auto down = *events.createKeyboardEvent(code, true);
        down.flags = flags;
        send(down, pid);
    }
    // Looks the element up by its scene id and also answers scene properties such as "frame"; an
    // absent attribute becomes a marker that fails comparisons readably.
    AXValue get(const std::string& id, const std::string& attribute) {
        return desktop->attribute(id, attribute).value_or(AXValue("(absent)"));
    }
    // Goes through the accessibility call instead of the scene lookup. The status is ignored, so
    // the marker remains if the call writes nothing.
    AXValue read(const std::string& id, const std::string& attribute) {
        AXValue v("(unreadable)");
        desktop->copyAttributeValue(desktop->element(id), attribute, v);
        return v;
    }
    // Bytes not set here stay zero. The window number is stored lowest byte first: 201 gives C9 00
    // 00 00 in bytes 60 to 63. Byte 138 tells gaining focus (1) from losing it (2).
    EventRecord focusRecord(uint32_t window, bool focus) {
        EventRecord record{};
        record[4] = 0xF8;
        record[8] = 0x0D;
        for (int i = 0; i < 4; ++i) record[60 + i] = static_cast<uint8_t>(window >> (8 * i));
        record[138] = focus ? 1 : 2;
        return record;
    }
};

TEST_F(SimulatedInput, ClicksPressTheElementUnderThePointWithClickState) {
    click({20, 210});
    EXPECT_EQ(get("agree", "AXValue"), AXValue(1));
    click({20, 210});
    EXPECT_EQ(get("agree", "AXValue"), AXValue(0));
    // The click state makes the difference here: the second press carries 2 and so counts as a
    // double click.
    click({130, 210}, 0, 1);
    click({130, 210}, 0, 2);
    EXPECT_EQ(get("go", "AXTitle"), AXValue("Twice"));
    click({20, 90});  // a text area takes focus
    AXValue focused;
    desktop->copyAttributeValue(AXElement::application(10), "AXFocusedUIElement", focused);
    EXPECT_EQ(focused, AXValue(desktop->element("notes")));
    const auto log = desktop->deliveredEvents();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().receiverPid, 10);
    EXPECT_EQ(log.back().receiverWindow, 100u);
    EXPECT_EQ(log.back().receiverElement, desktop->element("notes").id);
}

TEST_F(SimulatedInput, RightClickShowsTheMenuAndChoosingAnItemRunsItAndClosesIt) {
    auto down = *events.createMouseEvent(false, CGEventType::rightMouseDown, {210, 210}, 1);
    events.post(kCGHIDEventTap, down);
    AXValue children = read("more", "AXChildren");
    ASSERT_EQ(children.get<AXValue::Array>()->size(), 1u);
    AXElement menu = *children.get<AXValue::Array>()->front().get<AXElement>();
    AXValue role;
    ASSERT_EQ(desktop->copyAttributeValue(menu, "AXRole", role), AXError::success);
    EXPECT_EQ(role, AXValue("AXMenu"));
    AXElement item;
    // The open menu takes part in hit testing, so a point 5 points from the click finds the item.
    ASSERT_EQ(desktop->copyElementAtPosition(AXElement::systemWide(), {215, 215}, item), AXError::success);
    EXPECT_EQ(item, desktop->element("more.rename"));
    EXPECT_EQ(desktop->performAction(item, "AXPress"), AXError::success);
    EXPECT_EQ(get("more", "AXTitle"), AXValue("Renamed"));
    EXPECT_EQ(read("more", "AXChildren"), AXValue(AXValue::Array{}));
    // The handle outlives the menu, and using it after closing must report an invalid element, not
    // the old role.
    EXPECT_EQ(desktop->copyAttributeValue(item, "AXRole", role), AXError::invalidUIElement);
}

TEST_F(SimulatedInput, TypingEditsTheFocusedFieldAtItsSelection) {
    // No click comes first: the scene already has this field focused, holding "ab" with the caret
    // at the end.
    type(u"c");
    type(u"é");
    type(u"\U0001F600");
    EXPECT_EQ(get("name", "AXValue"), AXValue("abcé\U0001F600"));
    EXPECT_EQ(get("name", "AXSelectedTextRange"), AXValue(AXRange{6, 0}));  // UTF-16 units
    key(51);                                                                // backspace removes the whole pair
    EXPECT_EQ(get("name", "AXValue"), AXValue("abcé"));
    // Two steps left take the caret from 4 to 2, behind "b", so backspace removes "b" and the
    // later forward delete removes "c".
    key(123);
    key(123);
    key(51);
    EXPECT_EQ(get("name", "AXValue"), AXValue("acé"));
    key(117);  // forward delete
    EXPECT_EQ(get("name", "AXValue"), AXValue("aé"));
    key(0, kCGEventFlagMaskCommand);
    EXPECT_EQ(get("name", "AXSelectedTextRange"), AXValue(AXRange{0, 2}));
    // The paste replaces the text because the previous key selected all of it.
    key(9, kCGEventFlagMaskCommand);
    EXPECT_EQ(get("name", "AXValue"), AXValue("pasted"));
    key(17, kCGEventFlagMaskShift);  // a key code without a string types by the layout
    EXPECT_EQ(get("name", "AXValue"), AXValue("pastedT"));
    key(48);  // tab moves on
    type(u"x");
    EXPECT_EQ(get("notes", "AXValue"), AXValue("x"));
    key(36);
    EXPECT_EQ(get("notes", "AXValue"), AXValue("x\n"));
}

TEST_F(SimulatedInput, KeysAfterTheValueWasReplacedOtherwiseEditTheNewValue) {
    type(u"c");  // "abc", the caret after it
    // As short as the typed text, so it sits where that text sat, but with fewer UTF-16 units than bytes.
    ASSERT_EQ(desktop->setAttributeValue(desktop->element("name"), "AXValue", AXValue("\u00e9a")), AXError::success);
    type(u"x");
    EXPECT_EQ(get("name", "AXValue"), AXValue("\u00e9ax"));
    EXPECT_EQ(get("name", "AXSelectedTextRange"), AXValue(AXRange{3, 0}));
    key(51);
    key(51);
    EXPECT_EQ(get("name", "AXValue"), AXValue("\u00e9"));
}

TEST_F(SimulatedInput, WheelEventsScrollTheAreaUnderThePointWithinItsContent) {
    auto wheel = *events.createScrollWheelEvent(kCGScrollEventUnitLine, -3, 0);  // down 30 points
    wheel.location = {300, 100};
    events.post(kCGHIDEventTap, wheel);
    // Three lines move 30 points. Rows are 20 high and start at y = 40, so row 1 goes from 60 to
    // 30.
    EXPECT_EQ(get("row1", "frame"), AXValue(AXValue::Array{CGPoint{250, 30}, CGSize{200, 20}}));
    AXElement hit;
    ASSERT_EQ(desktop->copyElementAtPosition(AXElement::systemWide(), {300, 45}, hit), AXError::success);
    EXPECT_EQ(hit, desktop->element("row1"));
    // Row 0 left the visible area: the point above the area no longer hits it.
    ASSERT_EQ(desktop->copyElementAtPosition(AXElement::systemWide(), {300, 15}, hit), AXError::success);
    EXPECT_EQ(hit, desktop->element("form"));
    wheel.wheel1 = -1000;  // far past the end: stops at the last row
    events.post(kCGHIDEventTap, wheel);
    // Unscrolled, row 19 would sit at 40 + 19 * 20 = 420; resting at 120 means the offset stopped
    // at 300.
    EXPECT_EQ(get("row19", "frame"), AXValue(AXValue::Array{CGPoint{250, 120}, CGSize{200, 20}}));
    wheel.wheel1 = 1000;
    events.post(kCGHIDEventTap, wheel);
    EXPECT_EQ(get("row0", "frame"), AXValue(AXValue::Array{CGPoint{250, 40}, CGSize{200, 20}}));
}

TEST_F(SimulatedInput, ADragMovesWhatTheSceneSaysAndDropsOnTheTarget) {
    auto down = *events.createMouseEvent(false, CGEventType::leftMouseDown, {20, 310}, 0);
    events.post(kCGHIDEventTap, down);
    for (int k = 1; k <= 10; ++k) {
        // The last step, k = 10, lands on (320, 340), exactly where the button is released.
        auto dragged = *events.createMouseEvent(false, CGEventType::leftMouseDragged, {20 + 30.0 * k, 310 + 3.0 * k}, 0);
        events.post(kCGHIDEventTap, dragged);
    }
    auto up = *events.createMouseEvent(false, CGEventType::leftMouseUp, {320, 340}, 0);
    events.post(kCGHIDEventTap, up);
    EXPECT_EQ(get("card", "frame"), AXValue(AXValue::Array{CGPoint{310, 330}, CGSize{50, 50}}));
    // The child moves with its parent and keeps its offset of (5, 5) from the card's corner.
    EXPECT_EQ(get("card.label", "frame"), AXValue(AXValue::Array{CGPoint{315, 335}, CGSize{40, 20}}));
    EXPECT_EQ(get("bin", "AXTitle"), AXValue("full"));
}

TEST_F(SimulatedInput, BackgroundEventsReachTheTargetWindowBehindForegroundOnesTheFrontWindow) {
    // The same point: the front application's window covers the background one.
    click({20, 210}, 20, 1, 200);
    EXPECT_EQ(get("back.box", "AXValue"), AXValue(1));
    EXPECT_EQ(get("agree", "AXValue"), AXValue(0));
    click({20, 210});
    EXPECT_EQ(get("agree", "AXValue"), AXValue(1));
    // Still 1: a second press reaching the background box would have toggled it.
    EXPECT_EQ(get("back.box", "AXValue"), AXValue(1));

    // Keys to a process reach its key window's focused element; foreground keys the frontmost application.
    type(u"k", 20);
    EXPECT_EQ(get("back.field", "AXValue"), AXValue("k"));
    EXPECT_EQ(get("name", "AXValue"), AXValue("ab"));
    type(u"f");
    EXPECT_EQ(get("name", "AXValue"), AXValue("abf"));
}

TEST_F(SimulatedInput, KeyFocusRecordsAreAcceptedOrRefusedAsTheSceneSays) {
    ProcessSerialNumber psn;
    ASSERT_EQ(desktop->getProcessForPID(20, psn), 0);
    EXPECT_EQ(desktop->postEventRecordTo(psn, focusRecord(201, true)), 0);
    type(u"z", 20);  // the key window is now window 201, whose focused element is not there
    EXPECT_EQ(get("back.field", "AXValue"), AXValue(""));
    // Giving up focus for window 201 returns the process's keys to the window with back.field, as
    // the next typing shows.
    EXPECT_EQ(desktop->postEventRecordTo(psn, focusRecord(201, false)), 0);
    type(u"z", 20);
    EXPECT_EQ(get("back.field", "AXValue"), AXValue("z"));

    ASSERT_EQ(desktop->getProcessForPID(30, psn), 0);
    EXPECT_EQ(desktop->postEventRecordTo(psn, focusRecord(300, true)), -1);
    EXPECT_NE(desktop->getProcessForPID(4242, psn), 0);
    const auto records = desktop->deliveredRecords();
    // Two accepted records and the refused one: refusals are logged too, with their status, while
    // the failed process lookup adds nothing.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records.back().status, -1);
}

TEST(SimulatedInputScripts, InputTimelinesAndTheFrontmostKeyboardFollowTheScene) {
    auto desktop = SimulatedDesktop::fromSceneText(R"({
      "applications": [
        {"pid": 1, "active": true, "focusedElement": "one.field", "windows": [
          {"id": "one", "windowNumber": 10, "frame": [0, 0, 300, 300], "children": [
            {"id": "one.field", "role": "AXTextField", "value": "", "frame": [10, 10, 100, 20]},
            {"id": "one.button", "role": "AXButton", "frame": [10, 50, 100, 20], "children": [
              {"id": "one.button.label", "role": "AXStaticText", "frame": [20, 52, 50, 16]}]}]},
          {"id": "two", "windowNumber": 11, "frame": [400, 0, 300, 300]}]},
        {"pid": 2, "windows": [{"id": "back", "windowNumber": 20, "frame": [0, 400, 300, 300]}]}],
      "timeline": [
        {"after": {"input": "click", "element": "one.button"}, "do": [{"set": "AXTitle", "value": "hit", "element": "one"}]},
        {"after": {"input": "click", "pid": 2}, "do": [{"set": "AXTitle", "value": "hit", "element": "back"}]}]
    })", "inline");
    auto click = [&](CGPoint point, int32_t pid, uint32_t window) {
        for (auto type : {CGEventType::leftMouseDown, CGEventType::leftMouseUp}) {
            auto event = *desktop->createMouseEvent(false, type, point, 0);
            event.integerFields[51] = window;
            desktop->postToPid(pid, event);
        }
    };
    // Neither window has a title in the scene, so "-" means that no timeline step has run for it.
    auto title = [&](const std::string& id) { return desktop->attribute(id, "AXTitle").value_or(AXValue("-")); };
    click({50, 20}, 1, 10);  // not the button: nothing fires
    EXPECT_EQ(title("one"), AXValue("-"));
    click({30, 60}, 1, 10);  // the button's label is inside the button
    EXPECT_EQ(title("one"), AXValue("hit"));
    EXPECT_EQ(title("back"), AXValue("-"));
    // This step names only a pid, so a click anywhere in process 2's window is enough.
    click({50, 450}, 2, 20);
    EXPECT_EQ(title("back"), AXValue("hit"));

    // A key-focus record cannot move the frontmost application's keyboard to another window.
    ProcessSerialNumber psn;
    ASSERT_EQ(desktop->getProcessForPID(1, psn), 0);
    EventRecord focus{};
    focus[8] = 0x0D;
    // Window 11 fits in the lowest byte; the other three stay zero.
    focus[60] = 11;
    focus[138] = 1;
    // Status 0 only says the record was accepted. The key sent below must still land in window
    // 10's field.
    EXPECT_EQ(desktop->postEventRecordTo(psn, focus), 0);
    auto key = *desktop->createKeyboardEvent(0, true);
    key.unicodeString.push_back(u'k');
    desktop->postToPid(1, key);
    EXPECT_EQ(desktop->attribute("one.field", "AXValue"), AXValue("k"));
}

}  // namespace
}  // namespace corvane
