#include <unicode/unistr.h>

#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"
#include "ComputerUseMacOS/actions/Actions.hpp"
#include "ComputerUseMacOS/actions/TextInput.hpp"
#include "ComputerUseMacOS/input/Input.hpp"
#include "ComputerUseMacOS/protocol/ParameterReaders.hpp"
#include "ComputerUseMacOSCore/input/KeyboardInputSafety.hpp"

namespace corvane::actions {
namespace {

int64_t utf16Length(const std::string& text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).length();
}

/// The chord, checked before the window is observed, so that a refused chord is refused whatever the window.
std::string requiredChord(const Params& params) {
    std::string key = requiredString(params, "key");
    requireValid(KeyMap::parse(key));
    return key;
}

nlohmann::json sendChord(ProviderContext& context, const Params& params, const std::string& actionName) {
    const std::string key = requiredChord(params);
    const Snapshot snapshot = currentSnapshot(context, params, true);
    const std::vector<SyntheticEvent> events = input::keyEvents(context.platform, key);
    bringForward(context.platform, params, snapshot);
    input::deliverKeys(context, events, snapshot, params);
    return actionMetadata("synthetic", actionName, std::nullopt, unverified("synthetic_input"));
}

/// Selects the focused element's whole text by writing its range; nothing when there is no text to select
/// or the write is refused, so the chord is sent as keys instead.
std::optional<nlohmann::json> selectAll(Platform& platform, const Snapshot& snapshot) {
    const ElementRecord* record = focusedRecord(snapshot);
    if (!record) return std::nullopt;
    Accessibility& ax = platform.accessibility;
    const std::optional<std::string> value = SingleShotReads::rawStringAttribute(ax, record->element);
    if (!value) return std::nullopt;
    if (ax.setAttributeValue(record->element, "AXSelectedTextRange", AXValue(AXRange{0, utf16Length(*value)})) !=
        AXError::success)
        return std::nullopt;
    const std::optional<std::string> now = SingleShotReads::rawStringAttribute(ax, record->element);
    const std::optional<AXRange> range = TextInput::selectedTextRange(platform, record->element);
    const bool selected = now && range && range->location == 0 && range->length == utf16Length(*now);
    return actionMetadata("accessibility", "AXSelectAll", std::nullopt,
                          selected ? nlohmann::json{{"state", "verified"}, {"property", "selection"}}
                                   : unverified("provider_unavailable"));
}

nlohmann::json hotkey(ProviderContext& context, const Params& params) {
    const std::string key = requiredString(params, "key");
    // A select-all chord may be written in forms the key parser refuses ('Cmd-A'); those fail only when
    // the selection cannot be written and the chord has to be sent as keys.
    if (KeyboardInputSafety::isSelectAllShortcut(key)) {
        const Snapshot snapshot = currentSnapshot(context, params, true);
        bringForward(context.platform, params, snapshot);
        if (std::optional<nlohmann::json> selected = selectAll(context.platform, snapshot)) return *selected;
        input::deliverKeys(context, input::keyEvents(context.platform, key), snapshot, params);
        return actionMetadata("synthetic", "hotkey", std::nullopt, unverified("synthetic_input"));
    }
    return sendChord(context, params, "hotkey");
}

}  // namespace

nlohmann::json pressKeyMethod(ProviderContext& context, const Params& params) {
    return actionResult(context, params, [&] { return sendChord(context, params, "pressKey"); });
}

nlohmann::json hotkeyMethod(ProviderContext& context, const Params& params) {
    return actionResult(context, params, [&] { return hotkey(context, params); });
}

}  // namespace corvane::actions
