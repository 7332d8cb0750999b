#include "ComputerUseMacOS/platform/simulated/TextFieldBehaviour.hpp"

#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "ComputerUseMacOS/platform/simulated/AccessibilityTree.hpp"
#include "ComputerUseMacOS/platform/simulated/DesktopState.hpp"

namespace corvane::simulated::TextFields {

bool ignoresAccessibilityText(const SimElement& element) {
    if (element.text.keysOnly) return true;
    const std::string* role = element.role();
    // The mere presence of the attribute marks web content; its value is not looked at.
    return role && isTextRole(*role) && element.attribute("ChromeAXNodeId");
}

std::string rewritten(const SimElement& element, const std::string& text) {
    if (element.text.rewrite == TextFieldBehaviour::Rewrite::none) return text;
    std::string out;
    // The root locale keeps the result independent of the machine's language. The text can grow,
    // as "ß" becomes "SS".
    icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

void dismissSuggestion(DesktopState& state, SimElement& element) {
    if (!state.suggesting.erase(element.id)) return;
    element.attributes["AXValue"].value = element.text.typed;
    element.textCursor.reset();
}

void keyEdited(DesktopState& state, SimElement& element, double now) {
    if (!element.text.autocomplete) return;
    const StoredValue* value = element.attribute("AXValue");
    const std::string* text = value ? value->value.get<std::string>() : nullptr;
    // A missing or non-string value counts as empty typed text.
    element.text.typed = text ? *text : std::string();
    element.text.suggestingSince = now;
    state.suggesting.insert(element.id);
    showSuggestions(state, now);
}

void showSuggestions(DesktopState& state, double now) {
    for (auto it = state.suggesting.begin(); it != state.suggesting.end();) {
        SimElement* element = state.element(*it);
        const TextFieldBehaviour& text = element->text;
        const double elapsed = now - text.suggestingSince;
        std::string shown = text.typed;
        const bool over = elapsed >= text.autocomplete->lasting;
        if (!over) {
            // One more character of the suggestion every step, starting over once it is complete.
            static const std::string suggestion = " suggestion";
            const auto step = static_cast<size_t>(std::floor(elapsed / text.autocomplete->every));
            shown += suggestion.substr(0, 1 + step % suggestion.size());
        }
        element->attributes["AXValue"].value = shown;
        element->textCursor.reset();
        it = over ? state.suggesting.erase(it) : std::next(it);
    }
}

}  // namespace corvane::simulated::TextFields
