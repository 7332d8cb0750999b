#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ComputerUseMacOSVocabulary/AXTypes.hpp"

namespace corvane {

/// The accessibility API. Every read reports failure as an error code and leaves its out-value untouched; no
/// operation throws. A call to an application that does not answer returns AXError::cannotComplete once the
/// messaging timeout has passed (on the platform's clock).
class Accessibility {
public:
    virtual ~Accessibility() = default;

    /// AXUIElementCreateApplication: the application element of a process (it need not exist).
    virtual AXElement createApplication(int32_t pid) = 0;
    /// AXUIElementCreateSystemWide: the system-wide element.
    virtual AXElement createSystemWide() = 0;
    /// AXUIElementSetMessagingTimeout: how long a call waits for an application (on the system-wide element: for all).
    virtual AXError setMessagingTimeout(const AXElement& element, float seconds) = 0;
    /// AXUIElementCopyAttributeValue: one attribute's value.
    virtual AXError copyAttributeValue(const AXElement& element, const std::string& attribute, AXValue& value) = 0;
    /// AXUIElementCopyAttributeNames: the names the element advertises.
    virtual AXError copyAttributeNames(const AXElement& element, std::vector<std::string>& names) = 0;
    /// AXUIElementCopyActionNames: the element's action names, in the element's order.
    virtual AXError copyActionNames(const AXElement& element, std::vector<std::string>& names) = 0;
    /// AXUIElementIsAttributeSettable: whether an attribute can be written.
    virtual AXError isAttributeSettable(const AXElement& element, const std::string& attribute, bool& settable) = 0;
    /// AXUIElementSetAttributeValue: write an attribute.
    virtual AXError setAttributeValue(const AXElement& element, const std::string& attribute, const AXValue& value) = 0;
    /// AXUIElementPerformAction: perform a named action.
    virtual AXError performAction(const AXElement& element, const std::string& action) = 0;
    /// AXUIElementCopyElementAtPosition: the deepest element at a screen point; AXError::noValue where none is.
    virtual AXError copyElementAtPosition(const AXElement& application, CGPoint point, AXElement& element) = 0;
    /// AXUIElementGetPid: the process that owns the element.
    virtual AXError getPid(const AXElement& element, int32_t& pid) = 0;
    /// Whether the private _AXUIElementGetWindow entry point could be resolved.
    virtual bool hasGetWindow() = 0;
    /// _AXUIElementGetWindow: the window-server number of the element's window (only when hasGetWindow()).
    virtual AXError getWindow(const AXElement& element, uint32_t& windowNumber) = 0;
};

}  // namespace corvane
