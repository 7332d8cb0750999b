#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ComputerUseMacOSVocabulary/AXTypes.hpp"

namespace corvane {

/// One attribute's answer within a batched read: its own error code, and its value where the code is success.
struct AttributeAnswer {
    AXError error = AXError::noValue;
    AXValue value;
};

/// Attribute names that never change, for batched reads asked again and again with the same names (a walk asks
/// every element for one list): a backend may remember what it made of a list by its id rather than compare
/// the names on every call. Copies share the id, as they share the names.
class AttributeList {
public:
    explicit AttributeList(std::vector<std::string> names) : names_(std::move(names)), id_(nextId()) {}
    const std::vector<std::string>& names() const { return names_; }
    /// Unique among the lists of the process.
    uint64_t id() const { return id_; }

private:
    static uint64_t nextId() {
        static std::atomic<uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
    }
    const std::vector<std::string> names_;
    const uint64_t id_;
};

/// The action names of an element together with whether one of its attributes can be written, each with its
/// own error code (the settable flag and names stay as they were where their code is not success).
struct ActionsAndSettable {
    AXError actionsError = AXError::noValue;
    std::vector<std::string> actions;
    AXError settableError = AXError::noValue;
    bool settable = false;
};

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
    /// AXUIElementCopyMultipleAttributeValues: many attributes of one element in one call, one answer per name in
    /// the order asked. The call's own result is success when the element answered (each attribute then carries
    /// its own code), or the error that stopped the whole call (an element that is gone, an application that does
    /// not answer), in which case `answers` is left untouched. Backends whose platform has a cheaper batched read
    /// override this; the default asks one attribute at a time, so every backend answers it.
    virtual AXError copyMultipleAttributeValues(const AXElement& element, const std::vector<std::string>& attributes,
                                                std::vector<AttributeAnswer>& answers) {
        std::vector<AttributeAnswer> read(attributes.size());
        for (size_t i = 0; i < attributes.size(); ++i) {
            read[i].error = copyAttributeValue(element, attributes[i], read[i].value);
            if (read[i].error == AXError::cannotComplete || read[i].error == AXError::invalidUIElement) {
                return read[i].error;
            }
        }
        answers = std::move(read);
        return AXError::success;
    }
    /// The same for a fixed list of names. Backends that work something out per list override this; the default
    /// asks copyMultipleAttributeValues with the list's names.
    virtual AXError copyListedAttributeValues(const AXElement& element, const AttributeList& attributes,
                                              std::vector<AttributeAnswer>& answers) {
        return copyMultipleAttributeValues(element, attributes.names(), answers);
    }
    /// AXUIElementCopyAttributeNames: the names the element advertises.
    virtual AXError copyAttributeNames(const AXElement& element, std::vector<std::string>& names) = 0;
    /// AXUIElementCopyActionNames: the element's action names, in the element's order. On success `names` holds
    /// those names and nothing else, whatever it held before (a caller may lend a buffer it reuses).
    virtual AXError copyActionNames(const AXElement& element, std::vector<std::string>& names) = 0;
    /// AXUIElementIsAttributeSettable: whether an attribute can be written.
    virtual AXError isAttributeSettable(const AXElement& element, const std::string& attribute, bool& settable) = 0;
    /// The action names and whether `attribute` can be written, in one call where the platform can answer both
    /// in one round trip. The call's own result is success when the element answered (each part then carries
    /// its own code), or the error that stopped the whole call, in which case `answer` is left untouched. The
    /// default asks copyActionNames, then isAttributeSettable unless the first call found the element gone or
    /// its application not answering, so every backend answers it.
    virtual AXError copyActionNamesAndSettable(const AXElement& element, const std::string& attribute,
                                               ActionsAndSettable& answer) {
        ActionsAndSettable read;
        read.actionsError = copyActionNames(element, read.actions);
        if (read.actionsError == AXError::cannotComplete || read.actionsError == AXError::invalidUIElement) {
            return read.actionsError;
        }
        read.settableError = isAttributeSettable(element, attribute, read.settable);
        answer = std::move(read);
        return AXError::success;
    }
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
