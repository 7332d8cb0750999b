#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ComputerUseMacOS/actions/TimedReads.hpp"
#include "ComputerUseMacOS/platform/Platform.hpp"
#include "ComputerUseMacOSCore/actions/RowSelectionAccessibility.hpp"

namespace corvane {

/// The row-selection view of one click over the accessibility API. Once the application leaves a call
/// unanswered, reads answer empty at once; an unanswered selection write throws "action_timeout".
class AccessibilityRowSelection {
public:
    using Element = AXElement;

    static constexpr int64_t settleTimeoutMs = 300;
    static constexpr int64_t settleIntervalMs = 25;

    explicit AccessibilityRowSelection(Platform& platform) : reads_(platform) {}

    std::optional<std::string> role(const AXElement& element) { return reads_.role(element); }
    std::optional<bool> isSelected(const AXElement& element) { return reads_.boolean(element, "AXSelected"); }
    std::optional<AXElement> parent(const AXElement& element) { return reads_.parent(element); }
    bool isSettable(const std::string& attribute, const AXElement& element);
    bool setSelected(const AXElement& element);
    bool setSelection(const std::string& attribute, const AXElement& container, const AXElement& element);
    bool settles(const std::function<bool()>& condition);

private:
    /// Writes the attribute; throws "action_timeout" naming the write when it goes unanswered.
    bool write(const std::string& attribute, const AXElement& element, const AXValue& value);

    TimedReads reads_;
};

static_assert(RowSelectionAccessibility<AccessibilityRowSelection>);

}  // namespace corvane
