#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ComputerUseMacOS/accessibility/AccessibilityMessaging.hpp"
#include "ComputerUseMacOS/platform/Accessibility.hpp"
#include "ComputerUseMacOS/platform/Clock.hpp"

namespace corvane {

/// The accessibility API for the steps of an observation that look for its window (the focused window, the
/// windows and their frames and titles, the focused element): each call is timed, and the first one the
/// application leaves unanswered throws the not-answering error ("action_timeout"), which ends the observation.
/// Those steps try several ways one after another and retry for a moment, each by calls that drop their errors:
/// without the guard an application that stops after the first call would cost a messaging timeout per call, and
/// the observation would end with a misleading window error long after. Not for the walk, whose reader stops at
/// the first unanswered call itself.
class UnansweredCallGuard final : public Accessibility {
public:
    UnansweredCallGuard(Accessibility& inner, Clock& clock, std::optional<std::string> appName)
        : inner_(inner), clock_(clock), appName_(std::move(appName)) {}

    AXElement createApplication(int32_t pid) override { return inner_.createApplication(pid); }
    AXElement createSystemWide() override { return inner_.createSystemWide(); }
    AXError setMessagingTimeout(const AXElement& element, float seconds) override {
        return inner_.setMessagingTimeout(element, seconds);
    }
    AXError copyAttributeValue(const AXElement& element, const std::string& attribute, AXValue& value) override {
        return timed([&] { return inner_.copyAttributeValue(element, attribute, value); });
    }
    AXError copyMultipleAttributeValues(const AXElement& element, const std::vector<std::string>& attributes,
                                        std::vector<AttributeAnswer>& answers) override {
        return timed([&] { return inner_.copyMultipleAttributeValues(element, attributes, answers); });
    }
    AXError copyListedAttributeValues(const AXElement& element, const AttributeList& attributes,
                                      std::vector<AttributeAnswer>& answers) override {
        return timed([&] { return inner_.copyListedAttributeValues(element, attributes, answers); });
    }
    AXError copyAttributeNames(const AXElement& element, std::vector<std::string>& names) override {
        return timed([&] { return inner_.copyAttributeNames(element, names); });
    }
    AXError copyActionNames(const AXElement& element, std::vector<std::string>& names) override {
        return timed([&] { return inner_.copyActionNames(element, names); });
    }
    AXError isAttributeSettable(const AXElement& element, const std::string& attribute, bool& settable) override {
        return timed([&] { return inner_.isAttributeSettable(element, attribute, settable); });
    }
    AXError copyActionNamesAndSettable(const AXElement& element, const std::string& attribute,
                                       ActionsAndSettable& answer) override {
        return timed([&] { return inner_.copyActionNamesAndSettable(element, attribute, answer); });
    }
    AXError setAttributeValue(const AXElement& element, const std::string& attribute, const AXValue& value) override {
        return timed([&] { return inner_.setAttributeValue(element, attribute, value); });
    }
    AXError performAction(const AXElement& element, const std::string& action) override {
        return timed([&] { return inner_.performAction(element, action); });
    }
    AXError copyElementAtPosition(const AXElement& application, CGPoint point, AXElement& element) override {
        return timed([&] { return inner_.copyElementAtPosition(application, point, element); });
    }
    AXError getPid(const AXElement& element, int32_t& pid) override { return inner_.getPid(element, pid); }
    bool hasGetWindow() override { return inner_.hasGetWindow(); }
    AXError getWindow(const AXElement& element, uint32_t& windowNumber) override {
        return timed([&] { return inner_.getWindow(element, windowNumber); });
    }

private:
    template <typename Call>
    AXError timed(Call&& call) {
        bool unanswered = false;
        const AXError error = AccessibilityMessaging::timedCall(clock_, unanswered, std::forward<Call>(call));
        if (unanswered) AccessibilityMessaging::throwAppNotResponding(appName_);
        return error;
    }

    Accessibility& inner_;
    Clock& clock_;
    std::optional<std::string> appName_;
};

}  // namespace corvane
