#pragma once

#include <optional>
#include <string>

namespace corvane::simulated {

struct DesktopState;
struct SimElement;
class AccessibilityTree;

/// How a text field of a simulated application treats text written to it, beyond storing it.
struct TextFieldBehaviour {
    /// Writes of AXValue through accessibility succeed and change nothing; key events still edit (web
    /// content behaves so whether or not the scene says it).
    bool keysOnly = false;
    /// The application reformats every text it is given.
    enum class Rewrite { none, uppercase };
    Rewrite rewrite = Rewrite::none;
    /// After each key edit the field shows a growing suggestion, changing every `every` seconds for `lasting`
    /// seconds, then only the typed text again.
    struct Autocomplete {
        double every = 0.1;
        double lasting = 3.0;
    };
    std::optional<Autocomplete> autocomplete;
    std::string typed;         ///< the text the suggestion is shown after
    double suggestingSince = 0;
};

namespace TextFields {

/// Whether accessibility writes of AXValue are ignored by the element.
bool ignoresAccessibilityText(const SimElement& element);
/// The text the application keeps when given `text`.
std::string rewritten(const SimElement& element, const std::string& text);
/// Before a key edit: the suggestion goes away, so the edit applies to the typed text.
void dismissSuggestion(DesktopState& state, SimElement& element);
/// A key edit changed the element's value: an autocompleting field starts suggesting.
void keyEdited(DesktopState& state, SimElement& element, double now);
/// Shows the suggestions due at `now` and ends those whose time is over.
void showSuggestions(DesktopState& state, double now);

}  // namespace TextFields
}  // namespace corvane::simulated
