/*
 * Pins down the text written for one element and the rules that decide whether the element and its
 * children appear at all. Each test builds a bare node with a role, edits in the few fields that
 * matter and compares the result of a heuristic, with no accessibility tree or desktop involved.
 * The line cases fix the exact order, separators and omissions of the output, so a change in
 * wording shows up as a failed string comparison. The elision and suppression cases then cover
 * which nodes are left out, and the last test covers the choice of attributes to probe.
 */
#include <gtest/gtest.h>

#include "ComputerUseMacOSCore/observation/SnapshotRenderHeuristics.hpp"

namespace corvane {
namespace {

using H = SnapshotRenderHeuristics;

SnapshotRenderNode node(std::string_view role) {
    SnapshotRenderNode n;
    n.role = role;
    return n;
}

// One row of the table: the element, the index printed in front of it and the whole line expected.
// The what text appears only in failure messages.
struct LineCase {
    const char* what;
    int index;
    SnapshotRenderNode node;
    const char* expected;
};

// Takes the node by value and returns it, so a case can be written as a single expression inside
// the table. The edit may be any callable that accepts a node reference.
SnapshotRenderNode with(SnapshotRenderNode n, auto&& edit) {
    edit(n);
    return n;
}

TEST(SnapshotRenderHeuristicsLine, FormatsEachKindOfElement) {
    const std::vector<LineCase> cases = {
        {"window", 0, with(node("AXWindow"), [](auto& n) {
             n.roleDescription = "standard window";
             n.title = "Notes";
             // Raising is not listed as a secondary action, so the expected line ends at the
             // title.
             n.rawActions = {"AXRaise"};
         }), "0 standard window Notes"},
        {"button", 3, with(node("AXButton"), [](auto& n) {
             n.roleDescription = "button";
             n.label = "Close";
             n.rawActions = {"AXPress"};
         }), "3 button Close"},
        {"text field with value", 4, with(node("AXTextField"), [](auto& n) {
             n.roleDescription = "text field";
             n.traits = {"settable"};
             n.value = "hello";
             // Once a value has been written, the placeholder follows it after a comma.
             n.placeholder = "Search";
         }), "4 text field (settable), Value: hello, Placeholder: Search"},
        {"text field without value", 4, with(node("AXTextField"), [](auto& n) {
             n.roleDescription = "text field";
             n.traits = {"settable"};
             // With neither name nor value, the placeholder comes straight after the traits,
             // without the comma used in the case above.
             n.placeholder = "Search";
         }), "4 text field (settable) Placeholder: Search"},
        {"static text", 5, with(node("AXStaticText"), [](auto& n) {
             n.roleDescription = "text";
             // A static text's value is its content, so it is printed without the Value label that
             // a text field gets.
             n.value = "Hello world";
         }), "5 text Hello world"},
        {"heading level hidden", 7, with(node("AXHeading"), [](auto& n) {
             n.roleDescription = "heading";
             n.title = "Intro";
             // A heading value that is a whole number is taken as its level and left out; the next
             // case shows that other text is kept.
             n.value = "2";
         }), "7 heading Intro"},
        {"heading text value shown", 7, with(node("AXHeading"), [](auto& n) {
             n.roleDescription = "heading";
             n.title = "Intro";
             n.value = "Chapter 2";
         }), "7 heading Intro, Value: Chapter 2"},
        {"selected row", 8, with(node("AXRow"), [](auto& n) {
             n.roleDescription = "row";
             n.traits = {"selected"};
             n.rowSummary = "Alice 42 Admin";
         }), "8 row (selected) Alice 42 Admin"},
        {"group summary", 9, with(node("AXGroup"), [](auto& n) { n.summary = "Welcome back Sign in"; }),
         "9 container, Text: Welcome back Sign in"},
        {"scroll area drops horizontal scrolling", 10, with(node("AXScrollArea"), [](auto& n) {
             n.roleDescription = "scroll area";
             // The vertical actions are enough here, so left and right are dropped. The names also
             // lose their prefix and the ByPage ending.
             n.rawActions = {"AXScrollUpByPage", "AXScrollDownByPage", "AXScrollLeftByPage", "AXScrollRightByPage"};
         }), "10 scroll area, Secondary Actions: scroll up, scroll down"},
        {"scroll area with only horizontal scrolling", 10, with(node("AXScrollArea"), [](auto& n) {
             n.roleDescription = "scroll area";
             // With no vertical action to show, the horizontal one stays, so the area is still
             // seen to scroll.
             n.rawActions = {"AXScrollLeftByPage"};
         }), "10 scroll area, Secondary Actions: scroll left"},
        {"menu bar item", 11, with(node("AXMenuBarItem"), [](auto& n) { n.title = "File"; }), "11 File"},
        {"bare menu bar item", 11, node("AXMenuBarItem"), "11"},
        {"link", 12, with(node("AXLink"), [](auto& n) {
             n.linkText = "Docs";
             n.url = "U";
         }), "12 link [Docs](U)"},
        {"link escapes brackets and backslashes, never has a description", 12, with(node("AXLink"), [](auto& n) {
             // The text is a]b[c\d. Both brackets and the backslash each gain a backslash, so that
             // none of them can end the bracketed link text early.
             n.linkText = "a]b[c\\d";
             n.label = "Other";
             n.url = "https://x.test/";
         }), "12 link [a\\]b\\[c\\\\d](https://x.test/)"},
        {"web area keeps its description's capitals", 1, with(node("AXWebArea"), [](auto& n) {
             // The description is printed as given, while the fallback in the next case is lower
             // case.
             n.roleDescription = "HTML Content";
         }), "1 HTML Content"},
        {"web area without description", 1, node("AXWebArea"), "1 html content"},
        {"web area named by its label", 1, with(node("AXWebArea"), [](auto& n) { n.label = "Page"; }),
         "1 html content Page"},
        {"own role printed unchanged", 2, node("MyCustomRole"), "2 MyCustomRole"},
        {"role word from the role name", 2, node("AXTextField"), "2 text field"},
        {"label equal to title", 2, with(node("AXButton"), [](auto& n) {
             n.title = "OK";
             // A label that only repeats the title adds nothing and is dropped; a differing one
             // becomes the Description part below.
             n.label = "OK";
         }), "2 button OK"},
        {"label different from title", 2, with(node("AXButton"), [](auto& n) {
             n.title = "OK";
             n.label = "Confirm";
         }), "2 button OK, Description: Confirm"},
        {"value equal to name", 2, with(node("AXTextField"), [](auto& n) {
             n.title = "abc";
             n.value = "abc";
         }), "2 text field abc"},
        {"placeholder equal to value", 2, with(node("AXTextField"), [](auto& n) {
             n.value = "abc";
             // The value is printed first, so an identical placeholder is left out.
             n.placeholder = "abc";
         }), "2 text field, Value: abc"},
        {"canonically equal value and name", 2, with(node("AXTextField"), [](auto& n) {
             n.title = "caf\xC3\xA9";
             // The title holds the accented letter as one code point, the value as a plain e
             // followed by a combining accent. The bytes differ but the texts are canonically
             // equal, so the value counts as a repeat of the name and is dropped.
             n.value = "cafe\xCC\x81";
         }), "2 text field caf\xC3\xA9"},
        {"line breaks become spaces", 2, with(node("AXButton"), [](auto& n) { n.title = "a\nb\rc"; }),
         "2 button a b c"},
        {"menu item hides cancel and pick", 2, with(node("AXMenuItem"), [](auto& n) {
             n.title = "Open";
             // Of these five only AXIncrement survives: cancel and pick are hidden for a menu
             // item, and press and show menu are not listed either.
             n.rawActions = {"AXCancel", "AXPick", "AXPress", "AXShowMenu", "AXIncrement"};
         }), "2 menu item Open, Secondary Actions: increment"},
        {"row summary equal to name is not repeated; a cell's own title is", 2, with(node("AXCell"), [](auto& n) {
             n.title = "A";
             // The summary "A B" is more than the name "A", so it is kept as the Text part even
             // though it begins with the same word.
             n.rowSummary = "A B";
         }), "2 cell A, Text: A B"},
        {"disabled and expanded traits in order", 6, with(node("AXDisclosureTriangle"), [](auto& n) {
             // Traits are printed in the order given, not sorted.
             n.traits = {"expanded", "disabled"};
         }), "6 disclosure triangle (expanded, disabled)"},
        {"number value in a slider", 6, with(node("AXSlider"), [](auto& n) { n.value = "0.5"; }),
         "6 slider, Value: 0.5"},
        {"value word table", 6, with(node("AXTextArea"), [](auto& n) {
             // The role description decides how the value is shown: a text entry area prints it
             // bare, where a text field would put Value in front.
             n.roleDescription = "text entry area";
             n.value = "body";
         }), "6 text entry area body"},
    };
    for (const auto& c : cases) {
        // Names the case in any failure, since every row fails at the same line of code.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(H::line(c.index, c.node), c.expected);
    }
}

TEST(SnapshotRenderHeuristicsLine, PrettyActions) {
    EXPECT_EQ(H::prettyAction("AXScrollDownByPage"), "scroll down");
    EXPECT_EQ(H::prettyAction("AXShowMenu"), "show menu");
    // Each capital starts a new word, so the abbreviation UI falls apart into two letters.
    EXPECT_EQ(H::prettyAction("AXShowDefaultUI"), "show default u i");
    // This action has a wording of its own; plain splitting would give "zoom window".
    EXPECT_EQ(H::prettyAction("AXZoomWindow"), "zoom the window");
    // The two spaces come from two steps: splitting puts one before the capital A, and the line
    // break beside it then turns into another.
    EXPECT_EQ(H::prettyAction("Custom\nAction"), "custom  action");  // split, then sanitised
}

TEST(SnapshotRenderHeuristicsLine, HeadingHidesOnlyWholeNumbersIn64Bits) {
    // The title is fixed, so the lines differ only in whether the value is shown.
    auto heading = [](const char* value) {
        return with(node("AXHeading"), [&](auto& n) {
            n.title = "T";
            n.value = value;
        });
    };
    EXPECT_EQ(H::line(0, heading("+3")), "0 heading T");
    // The lowest signed 64-bit number still counts as a level and is hidden.
    EXPECT_EQ(H::line(0, heading("-9223372036854775808")), "0 heading T");
    // One more than the largest signed 64-bit number, 9223372036854775807, so it no longer parses
    // as a whole number and is shown as text.
    EXPECT_EQ(H::line(0, heading("9223372036854775808")), "0 heading T, Value: 9223372036854775808");
    EXPECT_EQ(H::line(0, heading("2.0")), "0 heading T, Value: 2.0");
    // One leading sign is accepted, as in +3 above, but two make the value ordinary text.
    EXPECT_EQ(H::line(0, heading("+-2")), "0 heading T, Value: +-2");
}

TEST(SnapshotRenderHeuristicsElision, UnnamedGroupsElideUnlessInsideAWebAreaWithSeveralChildren) {
    auto group = node("AXGroup");
    group.childCount = 2;
    EXPECT_TRUE(H::shouldElide(group));
    group.webAreaDepth = 1;
    // The same two children now keep the group, because inside a web area it may be what holds
    // them together.
    EXPECT_FALSE(H::shouldElide(group));
    EXPECT_EQ(H::line(4, group), "4 container");
    // With a single child the group separates nothing, so it is elided even inside the web area.
    group.childCount = 1;
    EXPECT_TRUE(H::shouldElide(group));

    struct Case {
        const char* what;
        SnapshotRenderNode node;
    };
    // These nodes are outside any web area, so each is kept for the one property that sets it
    // apart from a bare group.
    const std::vector<Case> kept = {
        {"named", with(node("AXGroup"), [](auto& n) { n.label = "Toolbar"; })},
        {"with a trait", with(node("AXUnknown"), [](auto& n) { n.traits = {"selected"}; })},
        {"with a listed action", with(node("AXGroup"), [](auto& n) { n.rawActions = {"AXIncrement"}; })},
        {"with a summary", with(node("AXGroup"), [](auto& n) { n.summary = "a b"; })},
        {"not a group", node("AXButton")},
    };
    for (const auto& c : kept) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(H::shouldElide(c.node));
    }
    // Press and show menu are not printed as secondary actions, so they give a group nothing to
    // show and do not save it, unlike AXIncrement above.
    EXPECT_TRUE(H::shouldElide(with(node("AXGroup"), [](auto& n) { n.rawActions = {"AXPress", "AXShowMenu"}; })));
}

TEST(SnapshotRenderHeuristicsElision, ChildrenSuppressedForTextfulControlsMenuBarItemsAndNamedLinks) {
    EXPECT_TRUE(H::shouldSuppressChildren(node("AXMenuBarItem")));
    // The line already carries the link's text and address, so its children would repeat them. A
    // title alone, as in the next link, does not suppress them.
    EXPECT_TRUE(H::shouldSuppressChildren(with(node("AXLink"), [](auto& n) {
        n.linkText = "Docs";
        n.url = "U";
    })));
    EXPECT_FALSE(H::shouldSuppressChildren(with(node("AXLink"), [](auto& n) { n.title = "Docs"; })));
    EXPECT_TRUE(H::shouldSuppressChildren(with(node("AXButton"), [](auto& n) { n.title = "OK"; })));
    // A value is enough for a control to count as having text; a name is not required.
    EXPECT_TRUE(H::shouldSuppressChildren(with(node("AXCheckBox"), [](auto& n) { n.value = "1"; })));
    // Without a name or value of its own, the button's children may be the only source of its
    // text, so they are kept.
    EXPECT_FALSE(H::shouldSuppressChildren(node("AXButton")));
    // A group is a container whatever its title, so its children must still be walked.
    EXPECT_FALSE(H::shouldSuppressChildren(with(node("AXGroup"), [](auto& n) { n.title = "G"; })));
}

TEST(SnapshotRenderHeuristicsProbes, SecureTextMetadataAndAdvertisedAttributes) {
    EXPECT_TRUE(H::shouldProbeSecureTextMetadata("AXTextField"));
    EXPECT_TRUE(H::shouldProbeSecureTextMetadata("AXComboBox"));
    EXPECT_TRUE(H::shouldProbeSecureTextMetadata("AXSearchField"));
    EXPECT_FALSE(H::shouldProbeSecureTextMetadata("AXButton"));
    // An unknown list of advertised attributes counts as support, so the attribute is still tried;
    // only a known list that lacks the name rules it out.
    EXPECT_TRUE(H::supportsAttribute("AXTitle", std::nullopt));
    EXPECT_TRUE(H::supportsAttribute("AXTitle", std::vector<std::string>{"AXTitle"}));
    EXPECT_FALSE(H::supportsAttribute("AXTitle", std::vector<std::string>{"AXRole"}));
}

}  // namespace
}  // namespace corvane
