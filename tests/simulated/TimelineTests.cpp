/*
 * Drives one scene file through changes that come from the clock, from actions, from key presses
 * and from direct calls, and checks what the desktop reports before and after each. Time is
 * virtual: a sleep on the desktop's clock moves it forward and lets the entries that are due take
 * effect, so the order of reads and sleeps in a test matters. Attributes are read through the
 * fixture's helpers, and the window list shows which windows are on screen and in what order.
 */
#include <gtest/gtest.h>

#include <thread>

#include "ComputerUseMacOS/platform/simulated/SceneError.hpp"
#include "tests/simulated/SimulatedTestSupport.hpp"

namespace corvane {
namespace {

// The fixture is built anew for each test, so every test starts from the untouched scene and its
// own clock.
class SimulatedTimeline : public ::testing::Test {
protected:
    std::unique_ptr<SimulatedDesktop> desktop = testing::loadSimulatedScene("timeline.json");

    // Returns the error as well as the value, because many tests are about the error. An id that
    // the desktop has never known throws std::out_of_range from element(), while a known element
    // that isn't there at the moment gives invalidUIElement.
    AXError read(const std::string& id, const std::string& attribute, AXValue& v) {
        return desktop->copyAttributeValue(desktop->element(id), attribute, v);
    }
    // Keeps the order of the window list, which is front to back, so comparing the result checks
    // stacking as well as presence.
    std::vector<uint32_t> windowNumbers() {
        std::vector<uint32_t> numbers;
        const auto list = desktop->copyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
        for (auto& info : *list) numbers.push_back(info["kCGWindowNumber"].get<uint32_t>());
        return numbers;
    }
};

TEST_F(SimulatedTimeline, ChangesHappenAtTheirVirtualTime) {
    AXValue v;
    ASSERT_EQ(read("inbox", "AXTitle", v), AXError::success);
    EXPECT_EQ(v, AXValue("Inbox"));
    // The id can be looked up before the element appears, but reading it fails until its time has
    // come.
    EXPECT_EQ(read("mail1", "AXRole", v), AXError::invalidUIElement);
    desktop->clock().sleep(2.0);
    ASSERT_EQ(read("inbox", "AXTitle", v), AXError::success);
    EXPECT_EQ(v, AXValue("Inbox (1)"));
    EXPECT_EQ(windowNumbers(), (std::vector<uint32_t>{100, 200}));
    auto info = desktop->copyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
    EXPECT_EQ((*info)[0]["kCGWindowName"], "Inbox (1)");
    ASSERT_EQ(read("list", "AXChildren", v), AXError::success);
    EXPECT_EQ(v, AXValue(AXValue::Array{desktop->element("mail1")}));
    // This brings the clock from 2 to 10 seconds, when the note's application no longer answers.
    desktop->clock().sleep(8.0);
    ASSERT_EQ(desktop->setMessagingTimeout(AXElement::systemWide(), 3.0f), AXError::success);
    EXPECT_EQ(read("note", "AXRole", v), AXError::cannotComplete);
    // An unanswered read uses up the whole messaging timeout in virtual time: 10 seconds plus the
    // 3 set above gives 13.
    EXPECT_DOUBLE_EQ(desktop->clock().now(), 13.0);
}

TEST_F(SimulatedTimeline, AnActionRunsItsEffectsAndTheEntriesWaitingForIt) {
    AXValue v;
    ASSERT_EQ(desktop->performAction(desktop->element("send"), "AXPress"), AXError::success);
    // The press opens window 101 in front of the two that were there, without the clock having
    // moved.
    EXPECT_EQ(windowNumbers(), (std::vector<uint32_t>{101, 100, 200}));
    ASSERT_EQ(desktop->copyAttributeValue(AXElement::application(10), "AXFocusedWindow", v), AXError::success);
    EXPECT_EQ(v, AXValue(desktop->element("sent")));
    EXPECT_EQ(read("banner", "AXRole", v), AXError::success);
    // The entries set off by the press run at their own delays: after 0.3 seconds the banner is
    // gone but the button's title is unchanged, and at 0.5 seconds the title changes too.
    desktop->clock().sleep(0.3);
    EXPECT_EQ(read("banner", "AXRole", v), AXError::invalidUIElement);
    ASSERT_EQ(read("send", "AXTitle", v), AXError::success);
    EXPECT_EQ(v, AXValue("Send"));
    desktop->clock().sleep(0.2);
    ASSERT_EQ(read("send", "AXTitle", v), AXError::success);
    EXPECT_EQ(v, AXValue("Sending"));
}

TEST_F(SimulatedTimeline, AnElementStaysDisabledForAWhileAfterItIsFirstAskedAbout) {
    AXValue v;
    // The wait shows that the disabled period counts from the first read and not from the start of
    // the scene. First read at 5.0, the element is still disabled at 5.15 and enabled at 5.2.
    desktop->clock().sleep(5.0);
    ASSERT_EQ(read("later", "AXEnabled", v), AXError::success);
    EXPECT_EQ(v, AXValue(false));
    // Pressing the element while it is disabled still reports success, so a caller can't learn
    // from the result that it was disabled.
    EXPECT_EQ(desktop->performAction(desktop->element("later"), "AXPress"), AXError::success);
    desktop->clock().sleep(0.15);
    ASSERT_EQ(read("later", "AXEnabled", v), AXError::success);
    EXPECT_EQ(v, AXValue(false));
    desktop->clock().sleep(0.05);
    ASSERT_EQ(read("later", "AXEnabled", v), AXError::success);
    EXPECT_EQ(v, AXValue(true));
}

TEST_F(SimulatedTimeline, AnotherApplicationWritesThePasteboardAfterAKeyPress) {
    const int64_t before = desktop->changeCount();
    auto key = *desktop->createKeyboardEvent(9, true);
    desktop->post(kCGHIDEventTap, key);
    // Posting the key alone changes nothing yet. The other application writes 0.1 seconds later
    // and raises the count by exactly one, which is how a reader can notice the foreign write.
    EXPECT_EQ(desktop->changeCount(), before);
    desktop->clock().sleep(0.1);
    EXPECT_EQ(desktop->changeCount(), before + 1);
    ASSERT_EQ(desktop->items().size(), 1u);
    EXPECT_EQ(desktop->items()[0].dataByType[0].second, "theirs");
}

// The thread is joined before anything is read, so the test covers changes made from another
// thread and not reads at the same moment.
TEST_F(SimulatedTimeline, TheTestApiChangesTheDesktopFromAnotherThread) {
    std::thread other([&] {
        desktop->activateApplication(20);
        desktop->setAttribute("banner", "AXValue", "Online");
        desktop->closeWindow("inbox");
        desktop->setAnswering(10, false);
        desktop->apply(R"([{"move": "note", "frame": [0, 0, 320, 240]}])");
    });
    other.join();
    // Closing the inbox takes window 100 off the list and leaves 200, which the move then resizes
    // to a width of 320.
    EXPECT_EQ(windowNumbers(), (std::vector<uint32_t>{200}));
    auto info = desktop->copyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
    EXPECT_EQ((*info)[0]["kCGWindowBounds"]["Width"], 320.0);
    EXPECT_TRUE(desktop->runningApplication(20)->isActive);
    EXPECT_FALSE(desktop->runningApplication(10)->isActive);
    EXPECT_EQ(desktop->attribute("banner", "AXValue"), AXValue("Online"));
    AXValue v;
    // Application 10 was told to stop answering, so its button gives cannotComplete although it
    // still exists.
    EXPECT_EQ(read("send", "AXRole", v), AXError::cannotComplete);
    EXPECT_THROW(desktop->apply(R"([{"remove": "nothing"}])"), SceneError);
    EXPECT_THROW(desktop->element("nothing"), std::out_of_range);
    // A refused list leaves nothing behind: the element its first effect built is not findable.
    EXPECT_THROW(desktop->apply(R"([{"add": {"id": "ghost", "role": "AXButton"}, "to": "note"}, {"remove": "nothing"}])"),
                 SceneError);
    EXPECT_THROW(desktop->element("ghost"), std::out_of_range);
    // Nor by its number: the next elements built take the numbers on and each answers as itself.
    desktop->apply(R"([{"add": {"id": "real", "role": "AXCheckBox"}, "to": "note"},
                       {"add": {"id": "next", "role": "AXSlider"}, "to": "note"}])");
    ASSERT_EQ(read("real", "AXRole", v), AXError::success);
    EXPECT_EQ(v, AXValue("AXCheckBox"));
    ASSERT_EQ(read("next", "AXRole", v), AXError::success);
    EXPECT_EQ(v, AXValue("AXSlider"));
}

}  // namespace
}  // namespace corvane
