/*
 * Checks an accessibility snapshot reader against a scripted fake of the platform, looking both at
 * the answers and, in many tests, at how many platform calls they cost. A test adds elements to
 * the fake, shapes their attributes, actions or failures, then asks the reader and compares the
 * result and the fake's counters. The reader keeps what it has learned about an element, so a node
 * must be shaped before the reader first asks about it. The last two tests need no fake: they
 * check how numbers turn into text and how an unanswering application is reported.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ComputerUseMacOS/accessibility/AccessibilityMessaging.hpp"
#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"
#include "ComputerUseMacOS/observation/AXSnapshotReader.hpp"
#include "tests/observation/FakeAccessibility.hpp"

namespace corvane {
namespace {

using testing::FakeAccessibility;

// GoogleTest builds a new fixture object for each test, so neither cached answers nor the stopped
// state of one reader can reach the next test.
class AXSnapshotReaderTest : public ::testing::Test {
protected:
    // The order of these members matters: the fake is built from the clock and the reader from
    // both, and members are initialised in the order they are declared.
    VirtualClock clock;
    FakeAccessibility ax{clock};
    AXSnapshotReader reader{ax, clock};
};

TEST_F(AXSnapshotReaderTest, AsksOnlyAdvertisedAttributesAndNeverTwice) {
    const AXElement button = ax.add("AXButton", {{"AXTitle", "OK"}});
    // The node does hold a description, but the next line leaves it out of the advertised names.
    // The empty answers below therefore show that the reader declined to ask, not that there was
    // nothing to find.
    ax.node(button).attributes["AXDescription"] = "hidden";
    ax.node(button).advertised = std::vector<std::string>{"AXRole", "AXTitle"};

    EXPECT_EQ(reader.stringAttribute(button, "AXTitle"), "OK");
    EXPECT_EQ(reader.stringAttribute(button, "AXDescription"), std::nullopt);
    EXPECT_EQ(reader.stringAttribute(button, "AXDescription"), std::nullopt);
    EXPECT_EQ(reader.stringAttribute(button, "AXTitle"), "OK");
    EXPECT_EQ(ax.valueCalls, 1);
    EXPECT_EQ(ax.calls, 2);  // the names once, AXTitle once

    // Equal handles share one cache.
    EXPECT_EQ(&reader.cache(button), &reader.cache(AXElement::element(button.pid, button.id)));
}

TEST_F(AXSnapshotReaderTest, UnreadableNamesMeanEveryAttributeIsAskedDirectly) {
    const AXElement field = ax.add("AXTextField", {{"AXValue", " \n "}, {"AXURL", AXURL{"https://a.test/x y"}}});
    ax.node(field).namesUnreadable = true;
    EXPECT_EQ(reader.stringAttribute(field, "AXValue"), std::nullopt);  // blank strings are absent
    EXPECT_EQ(reader.stringAttribute(field, "AXURL"), "https://a.test/x y");
    EXPECT_EQ(reader.stringAttribute(field, "AXTitle"), std::nullopt);
    // The missing title costs a call too: without a list of names the reader can only learn that
    // an attribute is absent by asking for it.
    EXPECT_EQ(ax.valueCalls, 3);
}

TEST_F(AXSnapshotReaderTest, SlowFailureStopsAllReadsOnlyFromTwoPointSevenSeconds) {
    const AXElement a = ax.add("AXButton", {{"AXTitle", "A"}});
    ax.node(a).namesUnreadable = true;
    // Just under the limit: the slow read loses only its own attribute, and the title of the same
    // element can still be read.
    ax.node(a).slowFailures["AXDescription"] = 2.6;
    EXPECT_EQ(reader.stringAttribute(a, "AXDescription"), std::nullopt);
    EXPECT_FALSE(reader.appStoppedResponding());
    EXPECT_EQ(reader.stringAttribute(a, "AXTitle"), "A");

    const AXElement b = ax.add("AXTextField", {{"AXTitle", "B"}});
    ax.node(b).namesUnreadable = true;
    // Exactly at the limit, which shows that 2.7 seconds itself already counts as stopped.
    ax.node(b).slowFailures["AXDescription"] = 2.7;
    // Without the stop, these two would yield an action and a "settable" trait, so the empty
    // results below can only come from the stop.
    ax.node(b).actions = {"AXConfirm"};
    ax.node(b).settable = {"AXValue"};
    EXPECT_EQ(reader.stringAttribute(b, "AXDescription"), std::nullopt);
    EXPECT_TRUE(reader.appStoppedResponding());
    const int callsAtStop = ax.calls;
    EXPECT_EQ(reader.stringAttribute(b, "AXTitle"), std::nullopt);
    EXPECT_TRUE(reader.actions(b).empty());
    EXPECT_EQ(reader.traitsFor(b, "AXTextField"), std::vector<std::string>{});
    // An element the reader has never seen is refused as well: the stop belongs to the whole
    // reader, not to the element that was slow.
    EXPECT_EQ(reader.stringAttribute(ax.add("AXButton"), "AXRole"), std::nullopt);
    EXPECT_EQ(ax.calls, callsAtStop);
}

TEST_F(AXSnapshotReaderTest, TraitsInOrderWithSettableOnlyForValueRoles) {
    const AXElement box = ax.add("AXCheckBox", {{"AXSelected", true}, {"AXExpanded", true}, {"AXEnabled", false}});
    ax.node(box).settable = {"AXValue"};
    EXPECT_EQ(reader.traitsFor(box, "AXCheckBox"),
              (std::vector<std::string>{"selected", "expanded", "disabled", "settable"}));
    // The number 1 does not count as a true flag, being enabled adds no trait, and a button is not
    // a value role, so its settable value is ignored.
    const AXElement button = ax.add("AXButton", {{"AXSelected", 1}, {"AXEnabled", true}});
    ax.node(button).settable = {"AXValue"};
    EXPECT_TRUE(reader.traitsFor(button, "AXButton").empty());
}

TEST_F(AXSnapshotReaderTest, ActionsAndSettableAskedTogetherAnswerAsWhenAskedApart) {
    // A batched reader asks both questions of a value role at once; through the seam's default composition that
    // is the actions, then the settable flag unless the application stopped answering the first question.
    AXSnapshotReader batched{ax, clock, AXSnapshotReader::Reads::batched};
    const AXElement field = ax.add("AXTextField");
    ax.node(field).actions = {"AXConfirm"};
    ax.node(field).settable = {"AXValue"};
    const AXElement button = ax.add("AXButton");
    ax.node(button).actions = {"AXPress"};
    ax.node(button).settable = {"AXValue"};
    // Reading the role first lets the reader know, when actions are asked for, whether the
    // settable question belongs with them. Counting after this loop keeps these reads out of the
    // total checked below.
    for (const AXElement& element : {field, button}) batched.value(batched.cache(element), AXSnapshotReader::Attribute::role);
    const int callsAfterBatches = ax.calls;

    EXPECT_EQ(batched.actions(field), std::vector<std::string>{"AXConfirm"});
    EXPECT_EQ(batched.traitsFor(field, "AXTextField"), std::vector<std::string>{"settable"});
    EXPECT_EQ(batched.actions(button), std::vector<std::string>{"AXPress"});
    EXPECT_TRUE(batched.traitsFor(button, "AXButton").empty());
    // The fake has no combined form: the default asks the field two questions, the button one, and the
    // traits ask nothing more.
    EXPECT_EQ(ax.calls, callsAfterBatches + 3);

    const AXElement silent = ax.add("AXCheckBox");
    ax.node(silent).settable = {"AXValue"};
    batched.value(batched.cache(silent), AXSnapshotReader::Attribute::role);
    const int callsBefore = ax.calls;
    // From here the fake answers nothing. The actions question is the one call that gets through
    // to it; the settable question and the traits must not add another.
    ax.stopAnsweringAfter(0);
    EXPECT_TRUE(batched.actions(silent).empty());
    EXPECT_TRUE(batched.traitsFor(silent, "AXCheckBox").empty());
    EXPECT_TRUE(batched.appStoppedResponding());
    EXPECT_EQ(ax.calls, callsBefore + 1);
}

TEST_F(AXSnapshotReaderTest, ReusedStorageStartsEachObservationAfresh) {
    // Enough elements that entries come from several blocks and the index grows. The second observation must
    // ask the platform as often as the first and see what changed: never an earlier observation's answer,
    // action list, settable flag or walk mark.
    AXSnapshotReader::Storage storage;
    std::vector<AXElement> elements;
    for (int i = 0; i < 700; ++i) {
        const AXElement field = ax.add("AXTextField", {{"AXTitle", "first " + std::to_string(i)}});
        ax.node(field).actions = {"AXConfirm"};
        ax.node(field).settable = {"AXValue"};
        elements.push_back(field);
    }
    std::vector<int> callsPerRound;
    for (int round = 0; round < 2; ++round) {
        // A new reader for each round, over storage declared outside the loop: the entries' memory
        // is carried over while their contents must not be.
        AXSnapshotReader walk{ax, clock, AXSnapshotReader::Reads::batched, &storage};
        const int before = ax.calls;
        for (size_t i = 0; i < elements.size(); ++i) {
            AXSnapshotReader::ElementCache& entry = walk.cache(elements[i]);
            EXPECT_FALSE(entry.onWalkPath);
            const std::string title = (round == 0 ? "first " : "second ") + std::to_string(i);
            // In the second round only even elements still have a title: element 4 reads "second
            // 4", while element 3 has none.
            const bool titled = round == 0 || i % 2 == 0;
            EXPECT_EQ(walk.text(entry, AXSnapshotReader::Attribute::title),
                      titled ? std::optional<std::string_view>(title) : std::nullopt);
            EXPECT_EQ(walk.actions(entry), round == 0 ? std::vector<std::string>{"AXConfirm"} : std::vector<std::string>{});
            EXPECT_EQ(walk.traitsFor(entry, "AXTextField"),
                      round == 0 ? std::vector<std::string>{"settable"} : std::vector<std::string>{});
            EXPECT_EQ(&walk.cache(elements[i]), &entry);
            // Left set at the end of the round, so that the check at the top of this loop fails in
            // the next round if a reused entry is not reset.
            entry.onWalkPath = true;
        }
        callsPerRound.push_back(ax.calls - before);
        for (size_t i = 0; i < elements.size(); ++i) {
            FakeAccessibility::Node& node = ax.node(elements[i]);
            if (i % 2 == 0) node.attributes["AXTitle"] = "second " + std::to_string(i);
            else node.attributes.erase("AXTitle");
            node.actions.clear();
            node.settable.clear();
        }
    }
    // A lower second count would mean that some answer was taken from the first round instead of
    // the platform.
    EXPECT_EQ(callsPerRound[0], callsPerRound[1]);
}

TEST_F(AXSnapshotReaderTest, SecretFieldsAreRecognisedOnlyForTextLikeRoles) {
    struct Case {
        std::map<std::string, AXValue> attributes;
        bool secret;
    };
    // Case is ignored and a match may sit inside longer text, as in "Enter PassWord", but it must
    // be complete: "passwor" fails, and so does "one time code" without its hyphen. Accented
    // letters next to a match do not disturb it.
    const std::vector<Case> cases = {
        {{{"AXPlaceholderValue", "One-Time Code"}}, true},
        {{{"AXSubrole", "AXSecureTextField"}}, true},
        {{{"AXTitle", "Name"}}, false},
        {{{"AXTitle", "Enter PassWord"}}, true},
        {{{"AXTitle", "Verification"}, {"AXDescription", "Code"}}, true},  // the parts are read joined
        {{{"AXTitle", "passwor"}}, false},
        {{{"AXTitle", "one time code"}}, false},
        {{{"AXTitle", "Contraseña"}, {"AXDescription", "PASSCODE"}}, true},
        {{{"AXTitle", "Contraseña"}}, false},
        {{{"AXTitle", "SECURE ÉCRAN"}}, true},
    };
    for (const Case& c : cases) {
        const AXElement field = ax.add("AXTextField", c.attributes);
        // The map is sorted by key, so a failure shows the attribute that comes first by name:
        // "Code" for the verification case, not its title.
        EXPECT_EQ(reader.isSecureTextElement(field, "AXTextField"), c.secret)
            << AXValueText::text(c.attributes.begin()->second).value_or("");
    }
    const AXElement button = ax.add("AXButton", {{"AXTitle", "Password"}});
    const int before = ax.calls;
    EXPECT_FALSE(reader.isSecureTextElement(button, "AXButton"));
    // The role alone settles the matter, so a button labelled "Password" costs no call.
    EXPECT_EQ(ax.calls, before);
}

TEST_F(AXSnapshotReaderTest, SnippetsAreCutAtEightyCharactersTakenOnceAndStopAtTheLimit) {
    // One character over the limit, so the snippet is 80 characters followed by three dots.
    const std::string long81(81, 'x');
    const AXElement group = ax.add("AXGroup");
    const AXElement a = ax.add("AXStaticText", {{"AXValue", long81}});
    // The line break is turned into a space, which makes value and title equal, and the text is
    // taken once.
    const AXElement b = ax.add("AXStaticText", {{"AXValue", "Hi\nthere"}, {"AXTitle", "Hi there"}});
    // The same word with é as one code point and as e plus a combining accent. They count as
    // equal, and the spelling met first is kept.
    const AXElement c = ax.add("AXStaticText", {{"AXValue", "caf\xC3\xA9"}, {"AXDescription", "cafe\xCC\x81"}});
    ax.setChildren(group, {a, b, c});
    EXPECT_EQ(reader.descendantTextSnippets(group, 8, 4),
              (std::vector<std::string>{std::string(80, 'x') + "...", "Hi there", "caf\xC3\xA9"}));

    const AXElement link = ax.add("AXLink");
    const AXElement text = ax.add("AXStaticText", {{"AXValue", "one"}, {"AXTitle", "two"}, {"AXDescription", "3"}});
    const AXElement later = ax.add("AXStaticText", {{"AXValue", "later"}});
    ax.setChildren(link, {text, later});
    // Forgets the reads of the first group, so the loop below judges only those made for the link.
    ax.valueReads.clear();
    EXPECT_EQ(reader.descendantTextSnippets(link, 2, 3), (std::vector<std::string>{"one", "two"}));
    // The value and title already fill the limit of two, so neither the description of the first
    // text nor anything of its later sibling may be read.
    for (const auto& [id, name] : ax.valueReads) {
        EXPECT_FALSE(id == later.id || (id == text.id && name != "AXRole" && name != "AXValue" && name != "AXTitle"))
            << "read " << name << " of element " << id;
    }
}

TEST_F(AXSnapshotReaderTest, WebAreaDepthCountsLevelsBelowTheOutermostWebArea) {
    const AXElement window = ax.add("AXWindow");
    const AXElement web = ax.add("AXWebArea");
    const AXElement inner = ax.add("AXWebArea");
    const AXElement group = ax.add("AXGroup");
    EXPECT_EQ(reader.webAreaDepth("AXWebArea", {window}), 0);
    EXPECT_EQ(reader.webAreaDepth("AXGroup", {window}), std::nullopt);
    EXPECT_EQ(reader.webAreaDepth("AXButton", {window, web}), 1);
    // The ancestors run from the outside in. The outermost web area is at index 1 of 4, giving 4 -
    // 1 = 3; the inner one does not restart the count.
    EXPECT_EQ(reader.webAreaDepth("AXButton", {window, web, inner, group}), 3);
}

TEST_F(AXSnapshotReaderTest, PlainTextSubtreesHoldOnlyTextRolesWithoutActions) {
    const std::set<std::string> roles = {"AXGroup", "AXUnknown", "AXStaticText", "AXLink", "AXImage"};
    const AXElement group = ax.add("AXGroup");
    const AXElement text = ax.add("AXStaticText", {{"AXValue", "a"}});
    const AXElement image = ax.add("AXImage");
    ax.setChildren(group, {text, image});
    auto visit = reader.isPlainTextSubtree(group, 4, roles);
    EXPECT_TRUE(visit.isPlainText);
    EXPECT_TRUE(visit.sawText);

    const AXElement onlyImage = ax.add("AXGroup");
    // An image is an allowed role but not text, so the subtree passes while sawText stays false;
    // callers need both answers to know that there is text.
    ax.setChildren(onlyImage, {ax.add("AXImage")});
    visit = reader.isPlainTextSubtree(onlyImage, 4, roles);
    EXPECT_TRUE(visit.isPlainText);
    EXPECT_FALSE(visit.sawText);

    const AXElement withButton = ax.add("AXGroup");
    ax.setChildren(withButton, {ax.add("AXButton")});
    EXPECT_FALSE(reader.isPlainTextSubtree(withButton, 4, roles).isPlainText);

    const AXElement pressable = ax.add("AXGroup");
    const AXElement link = ax.add("AXLink");
    // The link's role is in the allowed set, so its actions are what rule the subtree out.
    ax.node(link).actions = {"AXPress", "AXOpen"};
    ax.setChildren(pressable, {link});
    EXPECT_FALSE(reader.isPlainTextSubtree(pressable, 4, roles).isPlainText);

    AXElement deep = ax.add("AXStaticText");
    // Five groups around the text put it five levels below the root, past the limit of 4. Every
    // role here is allowed, so depth alone causes the refusal.
    for (int i = 0; i < 5; ++i) {
        const AXElement parent = ax.add("AXGroup");
        ax.setChildren(parent, {deep});
        deep = parent;
    }
    EXPECT_FALSE(reader.isPlainTextSubtree(deep, 4, roles).isPlainText);
}

TEST(AXValueText, NumbersReadAsThePlatformWritesThem) {
    struct Case {
        AXValue value;
        const char* text;
    };
    // Negative zero keeps its sign, and 0.1 gets no stray digits. Large values stay written out at
    // 1e16 but use an exponent at 1e21; small exponents have at least two digits, as in 1.5e-07. A
    // true flag reads as "1".
    const Case cases[] = {
        {AXValue(40.0), "40"},
        {AXValue(1200.0), "1200"},
        {AXValue(0.5), "0.5"},
        {AXValue(0.1), "0.1"},
        {AXValue(-0.0), "-0"},
        {AXValue(123456.789), "123456.789"},
        {AXValue(0.0001), "0.0001"},
        {AXValue(1e16), "10000000000000000"},
        {AXValue(1e21), "1e+21"},
        {AXValue(1.5e-7), "1.5e-07"},
        {AXValue(5e-324), "5e-324"},
        {AXValue(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
        {AXValue(int64_t{-7}), "-7"},
        {AXValue(true), "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AXValueText::numberText(c.value), c.text);
    }
    // A string is not a number even when it holds only digits.
    EXPECT_EQ(AXValueText::numberText(AXValue(std::string("40"))), std::nullopt);
}

TEST(AccessibilityMessaging, NamesTheAppOrSaysTheApp) {
    EXPECT_EQ(AccessibilityMessaging::appNotResponding("Notes"),
              "'Notes' is not answering accessibility requests (no reply within 3.0 s); it may be busy or hung. "
              "Wait until it responds, then retry.");
    EXPECT_EQ(AccessibilityMessaging::appNotResponding(std::nullopt),
              "The app is not answering accessibility requests (no reply within 3.0 s); it may be busy or hung. "
              "Wait until it responds, then retry.");
}

}  // namespace
}  // namespace corvane
