/*
 * Stands in for the accessibility interface with a map from elements to nodes that a test fills
 * before reading. Reads of values, names, actions and settable flags first pass through one gate,
 * which counts them and, once the allowance is used up, advances the virtual clock and fails them.
 * Writes and actions bypass that gate and are logged for the test to inspect. Time passes only on
 * the clock handed in, so timeouts cost a test no real waiting.
 */
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ComputerUseMacOS/platform/Accessibility.hpp"
#include "ComputerUseMacOS/platform/simulated/VirtualClock.hpp"

namespace corvane::testing {

/// A small in-memory accessibility tree for reader and walk tests: every element advertises exactly the
/// attributes it has, unless told otherwise; calls are counted; the application can stop answering.
class FakeAccessibility final : public Accessibility {
public:
    struct Node {
        std::map<std::string, AXValue> attributes;
        std::optional<std::vector<std::string>> advertised;  ///< none: the keys of `attributes`
        // Makes only the names query fail; the values of the same element can still be read.
        bool namesUnreadable = false;
        std::vector<std::string> actions;
        // Names reported as settable. Writing does not consult this set, so a write to any
        // attribute succeeds.
        std::set<std::string> settable;
        /// Attributes that fail with kAXErrorCannotComplete after that many seconds on the clock.
        std::map<std::string, double> slowFailures;
    };

    static constexpr int32_t pid = 42;

    // The clock is kept by reference and must outlive this object.
    explicit FakeAccessibility(VirtualClock& clock) : clock_(clock) {}

    AXElement add(const std::string& role, std::map<std::string, AXValue> attributes = {}) {
        const AXElement element = AXElement::element(pid, nextId_++);
        // Set after the caller's attributes arrive, so the role argument wins over an AXRole entry
        // in the map.
        attributes["AXRole"] = role;
        nodes_[element].attributes = std::move(attributes);
        return element;
    }
    /// The element's node, created empty for elements not added (the application and system-wide elements).
    Node& node(const AXElement& element) { return nodes_[element]; }
    // Replaces the whole list under the key, and creates the parent's node if it has none. Another
    // key gives the element a second list of elements beside its children.
    void setChildren(const AXElement& parent, const std::vector<AXElement>& children, const char* key = "AXChildren") {
        AXValue::Array array;
        for (const AXElement& child : children) array.emplace_back(child);
        node(parent).attributes[key] = AXValue(std::move(array));
    }
    /// After this many further calls, every call waits the messaging timeout and fails.
    void stopAnsweringAfter(int calls) { answersLeft_ = calls; }

    // Counts the gated reads, including those that fail because the application has stopped
    // answering.
    int calls = 0;
    // Counts value reads that got past the gate, whether or not they found a value.
    int valueCalls = 0;
    std::vector<std::pair<uint64_t, std::string>> valueReads;

    // Creates no node, so reads of the application element give invalidUIElement until a test sets
    // it up through node().
    AXElement createApplication(int32_t p) override { return AXElement::application(p); }
    AXElement createSystemWide() override { return AXElement::systemWide(); }
    // The requested timeout is ignored; a hung call takes a fixed time on the clock.
    AXError setMessagingTimeout(const AXElement&, float) override { return AXError::success; }
    AXError copyAttributeValue(const AXElement& element, const std::string& attribute, AXValue& value) override {
        if (auto hung = call()) return *hung;
        ++valueCalls;
        valueReads.emplace_back(element.id, attribute);
        auto it = nodes_.find(element);
        if (it == nodes_.end()) return AXError::invalidUIElement;
        // Looked up before the attributes, so a name listed here fails even when the node also
        // holds a value for it.
        if (auto slow = it->second.slowFailures.find(attribute); slow != it->second.slowFailures.end()) {
            clock_.advance(slow->second);
            return AXError::cannotComplete;
        }
        auto found = it->second.attributes.find(attribute);
        // A known element without the attribute gives noValue, which a reader can tell from the
        // invalidUIElement of an unknown element.
        if (found == it->second.attributes.end()) return AXError::noValue;
        value = found->second;
        return AXError::success;
    }
    AXError copyAttributeNames(const AXElement& element, std::vector<std::string>& names) override {
        if (auto hung = call()) return *hung;
        auto it = nodes_.find(element);
        if (it == nodes_.end()) return AXError::invalidUIElement;
        if (it->second.namesUnreadable) return AXError::failure;
        if (it->second.advertised) {
            names = *it->second.advertised;
        } else {
            // The map is ordered, so names come out sorted, with AXRole among them for elements
            // made by add.
            for (const auto& [name, v] : it->second.attributes) names.push_back(name);
        }
        return AXError::success;
    }
    AXError copyActionNames(const AXElement& element, std::vector<std::string>& names) override {
        if (auto hung = call()) return *hung;
        auto it = nodes_.find(element);
        if (it == nodes_.end()) return AXError::invalidUIElement;
        names = it->second.actions;
        return AXError::success;
    }
    AXError isAttributeSettable(const AXElement& element, const std::string& attribute, bool& settable) override {
        if (auto hung = call()) return *hung;
        auto it = nodes_.find(element);
        if (it == nodes_.end()) return AXError::invalidUIElement;
        settable = it->second.settable.contains(attribute);
        return AXError::success;
    }
    AXError copyElementAtPosition(const AXElement&, CGPoint, AXElement&) override { return AXError::noValue; }
    AXError getPid(const AXElement& element, int32_t& p) override {
        p = element.pid;
        return AXError::success;
    }
    bool hasGetWindow() override { return false; }
    AXError getWindow(const AXElement&, uint32_t&) override { return AXError::failure; }
    AXError setAttributeValue(const AXElement& element, const std::string& attribute, const AXValue& value) override {
        writes.emplace_back(element.id, attribute);
        // The value is stored, so a later read returns what was written.
        node(element).attributes[attribute] = value;
        return AXError::success;
    }
    AXError performAction(const AXElement& element, const std::string& action) override {
        // The action is only logged; the tree does not react to it.
        writes.emplace_back(element.id, action);
        return AXError::success;
    }

    std::vector<std::pair<uint64_t, std::string>> writes;  ///< attribute writes and actions, in order

private:
    std::optional<AXError> call() {
        ++calls;
        // The old value is tested before the decrement: after stopAnsweringAfter(2) two calls see
        // 2 and 1 and pass, the third sees 0 and fails, and later ones see negative numbers and
        // fail too. Without a limit the first operand is false and nothing is decremented.
        if (answersLeft_ && (*answersLeft_)-- <= 0) {
            clock_.advance(3.0);
            return AXError::cannotComplete;
        }
        return std::nullopt;
    }

    VirtualClock& clock_;
    std::unordered_map<AXElement, Node> nodes_;
    uint64_t nextId_ = 1;
    std::optional<int> answersLeft_;
};

}  // namespace corvane::testing
