/*
 * Checks the simulated desktop's accessibility answers against scenes with known contents: single
 * reads, batches by name and by fixed list, actions, settable attributes, hit testing and window
 * numbers. The calls return an error code and write their result through a reference, so tests
 * look at both and at what a failure leaves untouched. Time is virtual: delays and timeouts move
 * the desktop's clock, and tests measure them as differences. The later tests compare the faster
 * paths with the plain ones, since both must agree, also after the scene changes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

#include "tests/simulated/SimulatedTestSupport.hpp"

namespace corvane {
namespace {

class SimulatedAccessibility : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so changes one test makes to the scene do not
    // reach the next. Declared before ax, which is bound to it.
    std::unique_ptr<SimulatedDesktop> desktop = testing::loadSimulatedScene("contract.json");
    Accessibility& ax = *desktop;

    AXError read(const AXElement& e, const std::string& attribute, AXValue& value) {
        return ax.copyAttributeValue(e, attribute, value);
    }
    // For reads expected to succeed: a failure is reported with the element and attribute, and the
    // caller then compares a default AXValue.
    AXValue value(const std::string& id, const std::string& attribute) {
        AXValue v;
        EXPECT_EQ(read(desktop->element(id), attribute, v), AXError::success) << id << " " << attribute;
        return v;
    }
};

TEST_F(SimulatedAccessibility, ReadsGiveTheSceneValuesWithTheirTypes) {
    EXPECT_EQ(value("save", "AXRole"), AXValue("AXButton"));
    EXPECT_EQ(value("field", "AXValue"), AXValue("héllo"));
    EXPECT_EQ(value("field", "AXPlaceholderValue"), AXValue("Name"));
    // Counted in characters, not bytes: the accented letter takes two bytes in UTF-8, so the text
    // is 6 bytes but 5 characters.
    EXPECT_EQ(value("field", "AXNumberOfCharacters"), AXValue(5));
    EXPECT_EQ(value("save", "AXPosition"), AXValue(CGPoint{10, 40}));
    EXPECT_EQ(value("save", "AXSize"), AXValue(CGSize{80, 24}));
    EXPECT_EQ(value("odd", "AXURL"), AXValue(AXURL{"https://example.com/a"}));
    EXPECT_EQ(value("odd", "AXRange"), AXValue(AXRange{1, 2}));
    EXPECT_EQ(value("odd", "AXFriend"), AXValue(desktop->element("save")));
    EXPECT_EQ(value("odd", "AXList"), AXValue(AXValue::Array{1, 2.5, true, desktop->element("field")}));
    EXPECT_EQ(value("save", "AXParent"), AXValue(desktop->element("win")));
    // A window's parent is its application, which is named by process id and not by a scene id.
    EXPECT_EQ(value("win", "AXParent"), AXValue(AXElement::application(10)));
    // inner lies under group, so its window has to be found through its ancestors.
    EXPECT_EQ(value("inner", "AXWindow"), AXValue(desktop->element("win")));
    EXPECT_EQ(value("win", "AXWindowNumber"), AXValue(100));
    EXPECT_EQ(value("field", "AXFocused"), AXValue(true));
}

TEST_F(SimulatedAccessibility, FailedReadsAreErrorCodesThatLeaveTheValueAlone) {
    // Two codes tell failures apart: attributeUnsupported when the element has no such attribute,
    // noValue when it advertises one that holds nothing. A missing frame takes AXPosition away
    // altogether, and a window has no AXWindow of its own.
    struct Case {
        const char* id;
        const char* attribute;
        AXError expected;
    } cases[] = {
        {"save", "AXValue", AXError::attributeUnsupported},    // not an attribute of the element
        {"odd", "AXTitle", AXError::noValue},                  // advertised without a value
        {"inner", "AXPosition", AXError::success},
        {"group", "AXPosition", AXError::attributeUnsupported},  // no frame
        {"win", "AXWindow", AXError::attributeUnsupported},
        {"second", "AXWindowNumber", AXError::success},
        {"third", "AXWindowNumber", AXError::attributeUnsupported},
    };
    for (auto& c : cases) {
        // A marker that no attribute in the table holds; if it is still there after a failed read,
        // the read wrote nothing.
        AXValue v("untouched");
        EXPECT_EQ(read(desktop->element(c.id), c.attribute, v), c.expected) << c.id << " " << c.attribute;
        if (c.expected != AXError::success) {
            EXPECT_EQ(v, AXValue("untouched")) << c.id << " " << c.attribute;
        }
    }
    AXValue v;
    EXPECT_EQ(read(AXElement::element(10, 999999), "AXRole", v), AXError::invalidUIElement);
    // An id is valid only together with its own process: save belongs to 10, so asking for it
    // under 20 fails. A process that does not exist gives cannotComplete instead.
    EXPECT_EQ(read(AXElement::element(20, desktop->element("save").id), "AXRole", v), AXError::invalidUIElement);
    EXPECT_EQ(read(AXElement::application(12345), "AXRole", v), AXError::cannotComplete);
}

TEST_F(SimulatedAccessibility, AdvertisedNamesActionsAndSettableAttributes) {
    std::vector<std::string> names;
    ASSERT_EQ(ax.copyAttributeNames(desktop->element("odd"), names), AXError::success);
    // odd advertises these two names, although single reads of others, such as AXURL, succeed on
    // it.
    EXPECT_EQ(names, (std::vector<std::string>{"AXRole", "AXTitle"}));
    ASSERT_EQ(ax.copyAttributeNames(desktop->element("field"), names), AXError::success);
    for (const char* expected : {"AXRole", "AXValue", "AXPlaceholderValue", "AXParent", "AXPosition", "AXSize", "AXFocused"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    ASSERT_EQ(ax.copyActionNames(desktop->element("save"), names), AXError::success);
    EXPECT_EQ(names, (std::vector<std::string>{"AXPress"}));
    // Starts as the opposite of the expected answer, so a call that writes nothing is noticed; the
    // next check in turn starts from false and expects true.
    bool settable = true;
    ASSERT_EQ(ax.isAttributeSettable(desktop->element("save"), "AXTitle", settable), AXError::success);
    EXPECT_FALSE(settable);
    ASSERT_EQ(ax.isAttributeSettable(desktop->element("field"), "AXValue", settable), AXError::success);
    EXPECT_TRUE(settable);
    // Writing an attribute that cannot be set gives attributeUnsupported, the same code as for one
    // that does not exist.
    EXPECT_EQ(ax.setAttributeValue(desktop->element("save"), "AXTitle", "x"), AXError::attributeUnsupported);
    EXPECT_EQ(ax.setAttributeValue(desktop->element("field"), "AXValue", "written"), AXError::success);
    EXPECT_EQ(value("field", "AXValue"), AXValue("written"));
    // Pressing changes the scene as well: the title goes from Save to Saved, which the next read
    // must show.
    EXPECT_EQ(ax.performAction(desktop->element("save"), "AXPress"), AXError::success);
    EXPECT_EQ(value("save", "AXTitle"), AXValue("Saved"));
    EXPECT_EQ(ax.performAction(desktop->element("save"), "AXShowMenu"), AXError::actionUnsupported);
}

TEST_F(SimulatedAccessibility, HandlesAreEqualAndHashEqualExactlyForTheSameElement) {
    AXValue children = value("win", "AXChildren");
    ASSERT_TRUE(children.is<AXValue::Array>());
    // This handle comes out of a read and the other from the scene by id; they must be
    // interchangeable as keys.
    const AXElement save = *children.get<AXValue::Array>()->front().get<AXElement>();
    EXPECT_EQ(save, desktop->element("save"));
    EXPECT_EQ(std::hash<AXElement>{}(save), std::hash<AXElement>{}(desktop->element("save")));
    EXPECT_NE(save, desktop->element("field"));
    // Four entries, two of them the same element reached in two ways, leave three.
    std::unordered_set<AXElement> set{save, desktop->element("save"), desktop->element("field"), AXElement::application(10)};
    EXPECT_EQ(set.size(), 3u);
    // A child that names itself and its window is reported as the scene says; readers guard the cycle.
    EXPECT_EQ(value("loop", "AXChildren"), AXValue(AXValue::Array{desktop->element("loop"), desktop->element("win")}));
}

TEST_F(SimulatedAccessibility, HitTestingFindsTheDeepestTopmostElementByFrameAndWindowOrder) {
    // The element asked decides the search: the system-wide one considers the windows of every
    // application by their order on screen, an application just its own. For example, (20, 50)
    // falls in save, whose frame runs from (10, 40) to (90, 64).
    struct Case {
        AXElement from;
        CGPoint point;
        const char* expected;  // nullptr: kAXErrorNoValue
    } cases[] = {
        {AXElement::systemWide(), {20, 50}, "save"},
        {AXElement::systemWide(), {20, 125}, "inner"},       // through a group without a frame
        {AXElement::systemWide(), {150, 200}, "win"},         // the front window covers the viewer behind it
        {AXElement::application(20), {150, 200}, "picture"},  // asking the application finds its own window
        {AXElement::systemWide(), {20, 260}, "cover"},        // the later sibling is on top
        {AXElement::systemWide(), {320, 220}, "loop"},
        {AXElement::systemWide(), {990, 790}, nullptr},
        {AXElement::application(20), {20, 50}, nullptr},
    };
    for (auto& c : cases) {
        AXElement hit;
        AXError error = ax.copyElementAtPosition(c.from, c.point, hit);
        if (!c.expected) {
            EXPECT_EQ(error, AXError::noValue) << c.point.x << "," << c.point.y;
            continue;
        }
        ASSERT_EQ(error, AXError::success) << c.point.x << "," << c.point.y;
        EXPECT_EQ(hit, desktop->element(c.expected)) << c.expected;
    }
}

TEST_F(SimulatedAccessibility, WindowNumbersThroughTheEntryPointTheAttributeBothOrNeither) {
    uint32_t number = 0;
    EXPECT_TRUE(ax.hasGetWindow());
    // inner is not a window, so the entry point answers with the number of the window that holds
    // it.
    ASSERT_EQ(ax.getWindow(desktop->element("inner"), number), AXError::success);
    EXPECT_EQ(number, 100u);
    // second does give its number as AXWindowNumber, so a caller that gets this failure can still
    // try the attribute; third has neither.
    EXPECT_EQ(ax.getWindow(desktop->element("second"), number), AXError::attributeUnsupported);
    EXPECT_EQ(ax.getWindow(desktop->element("third"), number), AXError::attributeUnsupported);
    // A scene can take the private entry point away, and hasGetWindow must then say so without a
    // call to getWindow.
    auto missing = SimulatedDesktop::fromSceneText(R"({"privateEntryPoints": {"missing": ["_AXUIElementGetWindow"]}})", "inline");
    EXPECT_FALSE(missing->hasGetWindow());
}

TEST_F(SimulatedAccessibility, AnApplicationThatDoesNotAnswerCostsTheMessagingTimeoutOnTheVirtualClock) {
    // Set on the system-wide element, the timeout applies to elements of the applications too.
    ASSERT_EQ(ax.setMessagingTimeout(AXElement::systemWide(), 3.0f), AXError::success);
    Clock& clock = desktop->clock();
    AXValue v;
    const double start = clock.now();
    EXPECT_EQ(read(desktop->element("stuck"), "AXRole", v), AXError::cannotComplete);
    EXPECT_DOUBLE_EQ(clock.now() - start, 3.0);
    std::vector<std::string> names;
    EXPECT_EQ(ax.copyActionNames(desktop->element("stuck"), names), AXError::cannotComplete);
    EXPECT_EQ(ax.performAction(desktop->element("stuck"), "AXRaise"), AXError::cannotComplete);
    // Three calls to the silent application have each waited the full timeout: 3 × 3 = 9 seconds.
    EXPECT_DOUBLE_EQ(clock.now() - start, 9.0);

    // A slow attribute fails after its own delay and leaves the application answering.
    const double slowStart = clock.now();
    EXPECT_EQ(read(desktop->element("odd"), "AXHelp", v), AXError::cannotComplete);
    // The delay of 2.6 s is below the 3 s timeout, so the delay and not the timeout is what
    // passes.
    EXPECT_DOUBLE_EQ(clock.now() - slowStart, 2.6);
}

TEST_F(SimulatedAccessibility, AnApplicationStopsAnsweringAtAVirtualTimeAndSleepsAdvanceTheClock) {
    AXValue v;
    Clock& clock = desktop->clock();
    EXPECT_EQ(read(desktop->element("tired"), "AXRole", v), AXError::success);
    clock.sleep(4.0);
    EXPECT_DOUBLE_EQ(clock.now(), 4.0);
    EXPECT_EQ(read(desktop->element("tired"), "AXRole", v), AXError::success);
    // At 4 s the application still answers; at 4 + 6 = 10 s it no longer does.
    clock.sleep(6.0);
    const double before = clock.now();
    EXPECT_EQ(read(desktop->element("tired"), "AXRole", v), AXError::cannotComplete);
    EXPECT_DOUBLE_EQ(clock.now() - before, 6.0);  // the platform's default timeout; nobody set one

    // Process 40 owns tired; this makes it answer again although the time at which it stopped has
    // passed.
    desktop->setAnswering(40, true);
    EXPECT_EQ(read(desktop->element("tired"), "AXRole", v), AXError::success);
}

TEST_F(SimulatedAccessibility, FocusAndApplicationAttributes) {
    AXValue v;
    ASSERT_EQ(read(AXElement::systemWide(), "AXFocusedApplication", v), AXError::success);
    EXPECT_EQ(v, AXValue(AXElement::application(10)));
    ASSERT_EQ(read(AXElement::application(10), "AXFocusedUIElement", v), AXError::success);
    EXPECT_EQ(v, AXValue(desktop->element("field")));
    ASSERT_EQ(read(AXElement::application(10), "AXWindows", v), AXError::success);
    EXPECT_EQ(v, AXValue(AXValue::Array{desktop->element("win"), desktop->element("second"), desktop->element("third")}));
    // Without a focused element the attribute exists but holds nothing, so the code is noValue.
    EXPECT_EQ(read(AXElement::application(20), "AXFocusedUIElement", v), AXError::noValue);
    // Making second the main window also makes it the application's focused window, and field is
    // then no longer the focused element.
    ASSERT_EQ(ax.setAttributeValue(desktop->element("second"), "AXMain", true), AXError::success);
    ASSERT_EQ(read(AXElement::application(10), "AXFocusedWindow", v), AXError::success);
    EXPECT_EQ(v, AXValue(desktop->element("second")));
    EXPECT_EQ(read(AXElement::application(10), "AXFocusedUIElement", v), AXError::noValue);
}

TEST_F(SimulatedAccessibility, BatchedReadsAnswerEachAttributeOrFailAsAWholeLeavingTheAnswersAlone) {
    const std::vector<std::string> names = {"AXRole", "AXTitle", "AXDescription", "AXPosition", "AXHelp", "AXURL"};
    std::vector<AttributeAnswer> answers;
    // The call as a whole succeeds although some names fail: each answer carries its own error, in
    // the order of the names asked.
    ASSERT_EQ(ax.copyMultipleAttributeValues(desktop->element("save"), names, answers), AXError::success);
    ASSERT_EQ(answers.size(), names.size());
    EXPECT_EQ(answers[0].value, AXValue("AXButton"));
    EXPECT_EQ(answers[1].value, AXValue("Save"));
    EXPECT_EQ(answers[2].error, AXError::attributeUnsupported);
    EXPECT_EQ(answers[3].value, AXValue(CGPoint{10, 40}));

    // Only advertised names are answered; a stored failure keeps its own code and delay.
    const double before = desktop->clock().now();
    // A single read of odd's AXHelp takes 2.6 s and fails with cannotComplete, but AXHelp is not
    // advertised, so the batch answers attributeUnsupported and the clock stands still.
    ASSERT_EQ(ax.copyMultipleAttributeValues(desktop->element("odd"), names, answers), AXError::success);
    EXPECT_EQ(answers[0].value, AXValue("AXGroup"));
    EXPECT_EQ(answers[1].error, AXError::noValue);
    EXPECT_EQ(answers[3].error, AXError::attributeUnsupported);
    EXPECT_EQ(answers[4].error, AXError::attributeUnsupported);
    EXPECT_EQ(answers[5].error, AXError::attributeUnsupported);
    EXPECT_DOUBLE_EQ(desktop->clock().now(), before);

    // Copied so that the answers can be compared after batches that fail as a whole, first because
    // the application is silent and then because the element is gone.
    const std::vector<AttributeAnswer> kept = answers;
    EXPECT_EQ(ax.copyMultipleAttributeValues(desktop->element("stuck"), names, answers), AXError::cannotComplete);
    EXPECT_EQ(answers.size(), kept.size());
    EXPECT_EQ(answers[0].value, kept[0].value);
    // Removing group takes inner with it, so the handle to inner no longer names a live element.
    desktop->apply(R"([{"remove": "group"}])");
    EXPECT_EQ(ax.copyMultipleAttributeValues(desktop->element("inner"), names, answers), AXError::invalidUIElement);
    EXPECT_EQ(answers[0].value, kept[0].value);
}

TEST_F(SimulatedAccessibility, BatchedReadsSeeAttributesAddedOrChangedSinceTheLastBatch) {
    // Batches of more than a few names find stored attributes through an index built on first use, so every
    // later change must show; short lists look names up directly and must agree.
    const AXElement save = desktop->element("save");
    const std::vector<std::string> names = {"AXTitle", "AXDescription", "AXRole", "AXHelp", "AXURL"};
    const std::vector<std::string> others = {"AXHelp", "AXURL", "AXSubrole", "AXDescription", "AXRole"};
    std::vector<AttributeAnswer> answers;
    ASSERT_EQ(ax.copyMultipleAttributeValues(save, names, answers), AXError::success);
    EXPECT_EQ(answers[1].error, AXError::attributeUnsupported);

    // AXDescription is new to the element and AXTitle merely gets another value; an index built
    // earlier must take in both kinds of change.
    desktop->setAttribute("save", "AXDescription", "Saves the file");
    desktop->setAttribute("save", "AXTitle", "Save As");
    ASSERT_EQ(ax.copyMultipleAttributeValues(save, names, answers), AXError::success);
    EXPECT_EQ(answers[0].value, AXValue("Save As"));
    EXPECT_EQ(answers[1].value, AXValue("Saves the file"));
    EXPECT_EQ(answers[2].value, AXValue("AXButton"));

    // Another list of names, a short one, then the first again.
    ASSERT_EQ(ax.copyMultipleAttributeValues(save, others, answers), AXError::success);
    EXPECT_EQ(answers[3].value, AXValue("Saves the file"));
    EXPECT_EQ(answers[4].value, AXValue("AXButton"));
    // Two names take the direct lookup, which must see the same values as the index.
    ASSERT_EQ(ax.copyMultipleAttributeValues(save, {"AXDescription", "AXTitle"}, answers), AXError::success);
    EXPECT_EQ(answers[0].value, AXValue("Saves the file"));
    EXPECT_EQ(answers[1].value, AXValue("Save As"));
    ASSERT_EQ(ax.copyMultipleAttributeValues(save, names, answers), AXError::success);
    EXPECT_EQ(answers[0].value, AXValue("Save As"));
}

TEST_F(SimulatedAccessibility, FixedListsAnswerAsTheirNamesDo) {
    // A fixed list's resolution is remembered by its id; its answers must follow every change as the same
    // names asked directly do, whichever lists come in between and whatever names are new to the desktop.
    const AttributeList first({"AXTitle", "AXDescription", "AXRole", "AXHelp", "AXURL", "AXPosition"});
    const AttributeList second({"AXURL", "AXRole", "AXSubrole", "AXDescription", "AXTitle", "AXChildren"});
    std::vector<AttributeAnswer> listed;
    std::vector<AttributeAnswer> named;
    // Asks both ways and compares the codes, the sizes and each answer. The answers stay in
    // listed, which the checks after some of the calls read again.
    auto same = [&](const AttributeList& list, const char* element) {
        const AXElement handle = desktop->element(element);
        ASSERT_EQ(ax.copyListedAttributeValues(handle, list, listed),
                  ax.copyMultipleAttributeValues(handle, list.names(), named));
        ASSERT_EQ(listed.size(), named.size());
        for (size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].error, named[i].error) << element << " " << list.names()[i];
            EXPECT_EQ(listed[i].value, named[i].value) << element << " " << list.names()[i];
        }
    };
    same(first, "save");
    same(second, "save");
    desktop->setAttribute("save", "AXDescription", "Saves the file");
    desktop->setAttribute("save", "AXSubrole", "AXDefaultButton");
    same(second, "save");
    // Entry 2 of second is AXSubrole, set after the list was first used, so an answer remembered
    // from that first use would fail here.
    EXPECT_EQ(listed[2].value, AXValue("AXDefaultButton"));
    same(first, "save");
    EXPECT_EQ(listed[1].value, AXValue("Saves the file"));
    same(first, "odd");  // advertises only some names
    same(second, "win");
}

/// Every way the desktop answers an attribute: stored texts (one too long for a string's own buffer), a stored
/// failure with a delay, names it works out (rows and selected rows, a window's number, the characters of a
/// field, AXEnabled while disabled for a while), an element that advertises only some names and one with its
/// own settable names.
constexpr const char* everyKindOfAnswer = R"({
  "screens": [{"frame": [0, 0, 1000, 800], "backingScaleFactor": 2}],
  "applications": [{"pid": 10, "name": "Kinds", "active": true, "focusedElement": "field", "windows": [
    {"id": "win", "title": "Kinds", "windowNumber": 100, "windowNumberVia": "attribute", "frame": [0, 0, 600, 400],
     "children": [
      {"id": "field", "role": "AXTextField", "value": "a value long enough to live outside the string", "placeholder": "Name",
       "frame": [10, 10, 200, 24]},
      {"id": "check", "role": "AXCheckBox", "title": "Off", "value": 0, "enabled": false, "frame": [10, 40, 80, 24]},
      {"id": "waits", "role": "AXButton", "title": "Wait", "disabledFor": 100, "frame": [10, 70, 80, 24]},
      {"id": "slow", "role": "AXButton", "frame": [10, 100, 80, 24],
       "attributes": {"AXHelp": {"error": "failure", "delay": 0.5}, "AXURL": {"url": "https://example.com/"}}},
      {"id": "list", "role": "AXOutline", "frame": [10, 130, 200, 40], "rows": "children", "children": [
        {"id": "first", "role": "AXRow", "selected": true, "frame": [10, 130, 200, 20]},
        {"id": "second", "role": "AXRow", "selected": false, "frame": [10, 150, 200, 20]}
      ]},
      {"id": "picky", "role": "AXGroup", "attributeNames": ["AXRole", "AXChildren", "AXValue"], "settable": ["AXTitle"],
       "attributes": {"AXValue": {"other": "NSDate"}}},
      {"id": "bare", "role": "AXImage"}
    ]}
  ]}]
})";

TEST(SimulatedAccessibilityAnswers, BatchesAnswerAsSingleReadsWhateverTheAnswersHeldBefore) {
    // Batches find what they ask by slot and write into the caller's answers in place; single reads go by name
    // into a fresh value. Both must give the same code, value and delay for every name, whatever each reused
    // answer held (failed answers hold none).
    auto desktop = SimulatedDesktop::fromSceneText(everyKindOfAnswer, "kinds");
    Accessibility& ax = *desktop;
    const std::vector<std::string> names = {
        "AXRole", "AXTitle", "AXValue", "AXChildren", "AXParent", "AXWindow", "AXTopLevelUIElement", "AXPosition",
        "AXSize", "AXFocused", "AXMain", "AXRows", "AXSelectedRows", "AXWindowNumber", "AXNumberOfCharacters",
        "AXEnabled", "AXHelp", "AXURL", "AXPlaceholderValue", "AXNoSuchName"};
    // Three names, few enough for the direct lookup of short lists; the long list is asked through
    // its AttributeList instead.
    const std::vector<std::string> few = {"AXHelp", "AXEnabled", "AXPosition"};
    const AttributeList listed(names);
    // Long and short texts, an array, a boolean, a point and another kind of value, so that
    // writing in place has to change the type or replace memory the old value holds.
    const std::vector<AXValue> earlier = {AXValue("an earlier text, long enough to live outside the string"),
                                          AXValue(AXValue::Array{AXValue(1)}), AXValue(AXOtherValue{"date"}),
                                          AXValue(true), AXValue(CGPoint{1, 2}), AXValue("short")};
    for (const char* id : {"win", "field", "check", "waits", "slow", "list", "first", "second", "picky", "bare"}) {
        const AXElement element = desktop->element(id);
        for (const std::vector<std::string>* asked : {&names, &few}) {
            std::vector<AXValue> expected(asked->size());
            std::vector<AXError> codes(asked->size());
            double started = desktop->clock().now();
            // The single reads give the reference: values, codes and the virtual time they take
            // together. For slow that includes the 0.5 s of its AXHelp, which the batch must spend
            // as well.
            for (size_t i = 0; i < asked->size(); ++i) codes[i] = ax.copyAttributeValue(element, (*asked)[i], expected[i]);
            const double singleDelay = desktop->clock().now() - started;
            std::vector<AttributeAnswer> answers(asked->size());
            // Cycles through the six earlier values, so answer 6 starts out like answer 0.
            for (size_t i = 0; i < answers.size(); ++i) answers[i].value = earlier[i % earlier.size()];
            // Twice: over the earlier values, then over its own answers.
            for (int round = 0; round < 2; ++round) {
                started = desktop->clock().now();
                const AXError whole = asked == &names ? ax.copyListedAttributeValues(element, listed, answers)
                                                      : ax.copyMultipleAttributeValues(element, *asked, answers);
                ASSERT_EQ(whole, AXError::success) << id;
                EXPECT_DOUBLE_EQ(desktop->clock().now() - started, singleDelay) << id;
                ASSERT_EQ(answers.size(), asked->size());
                for (size_t i = 0; i < asked->size(); ++i) {
                    const std::string& name = (*asked)[i];
                    // A batch answers just the names picky advertises, whatever a single read
                    // gives for the others; for those the expected answer is attributeUnsupported
                    // with an empty value.
                    const bool hidden = std::string_view(id) == "picky" && name != "AXRole" && name != "AXChildren" &&
                                        name != "AXValue";
                    EXPECT_EQ(answers[i].error, hidden ? AXError::attributeUnsupported : codes[i]) << id << " " << name;
                    // For a failed name the expected value is empty, so nothing of the answer's
                    // earlier contents may remain.
                    EXPECT_EQ(answers[i].value, hidden ? AXValue() : expected[i]) << id << " " << name;
                }
            }
        }
    }
}

TEST(SimulatedAccessibilityAnswers, ActionsAndSettableInOneCallAnswerAsTheTwoCalls) {
    // The combined call finds the attribute and the role by slot; the base class's default asks the two calls.
    auto desktop = SimulatedDesktop::fromSceneText(everyKindOfAnswer, "kinds");
    Accessibility& ax = *desktop;
    for (const char* id : {"win", "field", "check", "waits", "slow", "list", "first", "picky", "bare"}) {
        const AXElement element = desktop->element(id);
        for (const char* attribute : {"AXValue", "AXTitle", "AXFocused", "AXEnabled", "AXPosition", "AXSelected",
                                      "AXSelectedRows", "AXHelp", "AXNoSuchName"}) {
            // New structures for each pair, so results from an earlier element or attribute cannot
            // hide a missing write.
            ActionsAndSettable combined;
            ActionsAndSettable apart;
            double started = desktop->clock().now();
            ASSERT_EQ(ax.copyActionNamesAndSettable(element, attribute, combined), AXError::success);
            const double combinedDelay = desktop->clock().now() - started;
            started = desktop->clock().now();
            // The qualified name calls the base class's version directly, past the simulated
            // desktop's override.
            ASSERT_EQ(ax.Accessibility::copyActionNamesAndSettable(element, attribute, apart), AXError::success);
            // A shortcut may save work but not virtual time: both ways must cost the same.
            EXPECT_DOUBLE_EQ(desktop->clock().now() - started, combinedDelay) << id << " " << attribute;
            EXPECT_EQ(combined.actionsError, apart.actionsError) << id << " " << attribute;
            EXPECT_EQ(combined.actions, apart.actions) << id << " " << attribute;
            EXPECT_EQ(combined.settableError, apart.settableError) << id << " " << attribute;
            EXPECT_EQ(combined.settable, apart.settable) << id << " " << attribute;
        }
    }
    // Both go through the same rules of the role, so what those rules say is checked apart.
    struct Expected {
        const char* id;
        const char* attribute;
        AXError error;
        bool settable;
    };
    // picky has its own settable list, which names AXTitle alone: AXTitle is settable though not
    // advertised, and AXValue is not. waits has no value, so the question fails with
    // attributeUnsupported; check does have a title, so there the question succeeds and the answer
    // is no.
    for (const Expected& expected : std::initializer_list<Expected>{{"field", "AXValue", AXError::success, true},
                                                                     {"check", "AXValue", AXError::success, true},
                                                                     {"field", "AXFocused", AXError::success, true},
                                                                     {"first", "AXSelected", AXError::success, true},
                                                                     {"win", "AXPosition", AXError::success, true},
                                                                     {"picky", "AXTitle", AXError::success, true},
                                                                     {"picky", "AXValue", AXError::success, false},
                                                                     {"waits", "AXValue", AXError::attributeUnsupported, false},
                                                                     {"check", "AXTitle", AXError::success, false}}) {
        ActionsAndSettable answer;
        // The call itself succeeds in every row; what differs is the code and the flag inside the
        // answer.
        ASSERT_EQ(ax.copyActionNamesAndSettable(desktop->element(expected.id), expected.attribute, answer),
                  AXError::success);
        EXPECT_EQ(answer.settableError, expected.error) << expected.id << " " << expected.attribute;
        EXPECT_EQ(answer.settable, expected.settable) << expected.id << " " << expected.attribute;
    }
}

TEST_F(SimulatedAccessibility, LivenessFollowsEveryChangeOfTheTree) {
    // Liveness is remembered between calls, so each change below must be seen by the very next read.
    AXValue role;
    const AXElement inner = desktop->element("inner");
    // This first read lets inner be remembered as alive; without it the read after the removal
    // would not test anything remembered.
    ASSERT_EQ(read(inner, "AXRole", role), AXError::success);
    desktop->apply(R"([{"remove": "group"}])");
    EXPECT_EQ(read(inner, "AXRole", role), AXError::invalidUIElement);
    // desktop->element still gives a handle for a removed id, so the failure comes from the read.
    EXPECT_EQ(read(desktop->element("group"), "AXRole", role), AXError::invalidUIElement);
    AXValue children;
    ASSERT_EQ(read(desktop->element("win"), "AXChildren", children), AXError::success);
    // The parent must drop the child too, or readers walking the tree would be handed a dead
    // handle.
    EXPECT_EQ(std::count(children.get<AXValue::Array>()->begin(), children.get<AXValue::Array>()->end(),
                         AXValue(desktop->element("group"))),
              0);

    // Again a read first, then the change: closing the window must also end the elements inside
    // it.
    ASSERT_EQ(read(desktop->element("save"), "AXRole", role), AXError::success);
    desktop->closeWindow("win");
    EXPECT_EQ(read(desktop->element("save"), "AXRole", role), AXError::invalidUIElement);
}

}  // namespace
}  // namespace corvane
