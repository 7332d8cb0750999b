#pragma once

#include <optional>
#include <string>

#include "ComputerUseMacOS/platform/simulated/AccessibilityTree.hpp"

namespace corvane::simulated {

/// What the simulated applications do: actions with their default and scripted effects, menus, scrolling,
/// activation, and the timeline of changes in virtual time. Works on a state whose lock the caller holds.
class DesktopBehaviour {
public:
    DesktopBehaviour(DesktopState& state, VirtualClock& clock) : s_(state), clock_(clock), tree_(state, clock) {}

    AccessibilityTree& tree() { return tree_; }

    /// AXUIElementPerformAction: the element must list the action (letter case aside).
    AXError performAction(const AXElement& element, const std::string& action);
    /// The effects of an action on a live element, as if the application performed it.
    void perform(uint64_t element, const std::string& action);
    void runEffects(const Effects& effects, uint64_t actor);
    /// Applies the timeline entries and delayed effects whose virtual time has come.
    void catchUp();
    /// Fires the timeline entries waiting for an input of this kind ("click", "key", "scroll", "drag") that
    /// reached this application and element (0: none).
    void noteInput(const std::string& kind, int32_t pid, uint64_t element);
    /// Records a link opened through the workspace and starts the timeline entries waiting for it.
    void openURL(const std::string& url);

    bool activate(int32_t pid);
    void showMenu(uint64_t element, std::optional<CGPoint> at);
    /// Closes every open menu of the application; whether one was open.
    bool closeMenus(int32_t pid);
    /// Scrolls the content of a scroll area by a delta in points (positive: content moves right or down),
    /// within the content's extent; whether anything moved.
    bool scrollBy(uint64_t scrollArea, double dx, double dy);
    void scrollToVisible(uint64_t element);
    /// The element itself when it is a scroll area, else its nearest scroll-area ancestor; 0 when none.
    uint64_t scrollAreaOf(uint64_t element) const;
    void closeWindow(uint64_t window);
    void openWindow(uint64_t window);

private:
    void apply(const Effect& effect, uint64_t actor);
    uint64_t sceneElement(const std::string& sceneId, uint64_t fallback) const;
    void toggle(SimElement& element, const std::string& attribute);
    void press(SimElement& element);
    void chooseMenuItem(SimElement& item);
    void step(SimElement& slider, int direction);
    void attach(uint64_t element, uint64_t parent, std::optional<size_t> index);
    void detach(uint64_t element);

    DesktopState& s_;
    VirtualClock& clock_;
    AccessibilityTree tree_;
};

}  // namespace corvane::simulated
