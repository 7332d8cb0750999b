#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ComputerUseMacOS/platform/Accessibility.hpp"
#include "ComputerUseMacOS/platform/simulated/DesktopState.hpp"
#include "ComputerUseMacOS/platform/simulated/VirtualClock.hpp"

namespace corvane::simulated {

/// The accessibility view of the desktop: element handles, attribute reads and writes with the platform's
/// error codes, hit testing, focus. Works on a state whose lock the caller holds.
class AccessibilityTree {
public:
    AccessibilityTree(DesktopState& state, VirtualClock& clock) : s_(state), clock_(clock) {}

    AXError copyAttributeValue(const AXElement& element, const std::string& attribute, AXValue& value);
    /// `list`, when the names are a fixed list, lets their resolution be found by the list's id.
    AXError copyMultipleAttributeValues(const AXElement& element, const std::vector<std::string>& attributes,
                                        std::vector<AttributeAnswer>& answers, const AttributeList* list = nullptr);
    AXError copyAttributeNames(const AXElement& element, std::vector<std::string>& names);
    AXError copyActionNames(const AXElement& element, std::vector<std::string>& names);
    AXError isAttributeSettable(const AXElement& element, const std::string& attribute, bool& settable);
    AXError copyActionNamesAndSettable(const AXElement& element, const std::string& attribute,
                                       ActionsAndSettable& answer);
    AXError setAttributeValue(const AXElement& element, const std::string& attribute, const AXValue& value);
    AXError copyElementAtPosition(const AXElement& application, CGPoint point, AXElement& element);
    AXError getWindow(const AXElement& element, uint32_t& windowNumber);

    /// Whether the process answers now; an application that does not costs the messaging timeout.
    AXError reach(int32_t pid);
    /// The live element behind a handle: reachable application, attached up to an open window.
    SimElement* live(const AXElement& element);
    bool isLive(uint64_t id) const;
    /// The same for an element at hand: what was worked out since the tree last changed is answered at once.
    bool isLive(const SimElement& e) const {
        return e.liveVersion == s_.structureVersion ? e.liveMemo : workOutLiveness(e);
    }
    AXElement handle(uint64_t id) const;

    uint64_t containingWindow(uint64_t id) const;
    bool isEnabled(SimElement& element);
    bool isSettable(const SimElement& element, std::string_view attribute) const;
    /// The deepest, topmost element of a window at a point; 0 when none.
    uint64_t elementInWindow(uint64_t window, CGPoint point) const;
    /// The topmost on-screen window at a screen point, in window-server order; 0 when none.
    uint64_t windowAt(CGPoint point) const;
    /// The application's windows front to back (window-server order first, then the application's order).
    std::vector<uint64_t> windowsFrontToBack(int32_t pid) const;
    /// Attached elements below `root` in tree order, each once, cycles ignored.
    std::vector<uint64_t> subtree(uint64_t root) const;

    /// A write as the application performs it (no settable check), with its side effects.
    void writeAttribute(SimElement& element, const std::string& attribute, const AXValue& value);
    void focusElement(uint64_t id);
    void focusWindow(uint64_t window);
    /// Moves an element and everything under it by a delta.
    void moveBy(uint64_t id, double dx, double dy);
    SimApplication* frontmostApplication();

private:
    bool workOutLiveness(const SimElement& e) const;
    AXError readElementAttribute(SimElement& e, const std::string& attribute, AXValue& value);
    /// The same with the stored entry and the computed kind already found.
    AXError readElementAttribute(SimElement& e, const StoredValue* storedValue, uint8_t computed, AXValue& value);
    /// An attribute the desktop works out rather than stores (`computed` names one).
    AXError computedValue(SimElement& e, uint8_t computed, AXValue& value);
    AXError otherComputedValue(SimElement& e, uint8_t computed, AXValue& value);
    AXError readApplicationAttribute(SimApplication& app, const std::string& attribute, AXValue& value);
    AXError readSystemWideAttribute(const std::string& attribute, AXValue& value);
    std::vector<std::string> computedNames(SimElement& e);
    AXError elementActions(const SimElement& e, std::vector<std::string>& names) const;
    AXError elementSettable(SimElement& e, const std::string& attribute, bool& settable);
    AXError stored(const StoredValue& stored, AXValue& value);
    /// What reading a stored attribute answers, delay included, without its value.
    AXError storedError(const StoredValue& stored);
    /// The live elements among `ids`, as an array of handles in `value`.
    void handles(const std::vector<uint64_t>& ids, AXValue& value) const;

    DesktopState& s_;
    VirtualClock& clock_;
};

bool isTextRole(std::string_view role);

}  // namespace corvane::simulated
