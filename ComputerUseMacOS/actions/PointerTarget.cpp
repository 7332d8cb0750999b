/*
 * Finds the screen point where an element can be clicked, or throws an error that tells the agent
 * why there is none and what to do next. The search runs against a half-second deadline and yields
 * an outcome kind, which pointerTarget turns into a point or a message. For a covered element,
 * coverName reads the covering one to describe it.
 */
#include "ComputerUseMacOS/accessibility/AccessibilityMessaging.hpp"
#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"
#include "ComputerUseMacOS/actions/AccessibilityActionability.hpp"
#include "ComputerUseMacOS/actions/Actions.hpp"
#include "ComputerUseMacOSCore/actions/ElementActionability.hpp"
#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane::actions {
namespace {

// Seconds for the whole search, counted from the moment pointerTarget starts.
constexpr double pointerBudgetSeconds = 0.5;
constexpr size_t maxCoverLabelCharacters = 60;

/// The covering element as the agent can recognise it: its role, then its title or description in quotes,
/// on one line and cut to 60 characters.
std::string coverName(Accessibility& ax, const AXElement& cover) {
    std::string name = SingleShotReads::stringAttribute(ax, cover, "AXRole").value_or("an element");
    std::optional<std::string> label = SingleShotReads::stringAttribute(ax, cover, "AXTitle");
    // The description is read only when there is no title; with neither, the role stands alone.
    if (!label) label = SingleShotReads::stringAttribute(ax, cover, "AXDescription");
    if (!label) return name;
    std::string oneLine = *label;
    // Line breaks become spaces first, so the label cannot split the error message over several
    // lines.
    for (char& c : oneLine) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    // Counted in characters, not bytes, so multi-byte text is not cut inside a character. A label
    // of 75 characters becomes its first 60 plus three dots; one of exactly 60 is kept whole.
    if (UnicodeText::characterCount(oneLine) > maxCoverLabelCharacters) {
        oneLine = UnicodeText::prefixCharacters(oneLine, maxCoverLabelCharacters) + "...";
    }
    return name + " \"" + oneLine + "\"";
}

ProviderError notClickable(int index, const std::string& why) {
    return ProviderError::coded("element_not_clickable", "element " + std::to_string(index) + " " + why);
}

}  // namespace

CGPoint pointerTarget(Platform& platform, const ElementRecord& record, const Snapshot& snapshot) {
    AccessibilityActionability ax(platform, snapshot.app.pid, platform.clock.now() + pointerBudgetSeconds);
    const ElementActionability::PointerTarget<AXElement> outcome =
        ElementActionability::pointerTarget(record.element, snapshot.windowBounds, ax);
    // Comes before the switch because an outcome reached without the app's answers says nothing
    // reliable about the element.
    if (ax.unanswered()) AccessibilityMessaging::throwAppNotResponding(snapshot.app.name);

    using Kind = ElementActionability::PointerTarget<AXElement>::Kind;
    switch (outcome.kind) {
        case Kind::ready:
            return outcome.point;
        case Kind::outOfView:
            // Both messages ask for the container to be scrolled, but the first tells the agent
            // that scrolling the element into view was already tried.
            throw notClickable(record.index, outcome.scrolled
                                                 ? "is still out of view after scrolling it into view, so no click "
                                                   "was sent; scroll its container, run get-app-state again and retry"
                                                 : "is out of view and cannot be scrolled into view, so no click was "
                                                   "sent; scroll its container, run get-app-state again and retry");
        case Kind::covered:
            // The covering element is dereferenced without a test, so this kind must come with
            // one.
            throw notClickable(record.index, "is covered by " + coverName(platform.accessibility, *outcome.by) +
                                                 ", so no click was sent; close or finish what covers it, run "
                                                 "get-app-state again and retry");
        case Kind::notEnabled:
            throw elementNotEnabled(record.index);
        // Leaves the switch for the throw below, which also gives the function an ending should a
        // kind match no case.
        case Kind::noFrame:
            break;
    }
    throw notClickable(record.index, "has no clickable frame; no click was sent");
}

}  // namespace corvane::actions
