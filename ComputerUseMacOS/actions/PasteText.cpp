#include "ComputerUseMacOS/actions/Actions.hpp"
#include "ComputerUseMacOS/actions/TextInput.hpp"
#include "ComputerUseMacOS/input/Input.hpp"
#include "ComputerUseMacOS/protocol/ParameterReaders.hpp"

namespace corvane::actions {
namespace {

nlohmann::json pasteText(ProviderContext& context, const Params& params) {
    Platform& platform = context.platform;
    const std::string text = requiredString(params, "text");
    const Snapshot snapshot = currentSnapshot(context, params, true);

    bringForward(platform, params, snapshot);
    const ElementRecord* record = focusedRecord(snapshot);
    if (std::optional<nlohmann::json> inserted = TextInput::replaceFocusedSelection(platform, record, text))
        return *inserted;
    const std::vector<SyntheticEvent> events = input::keyEvents(platform, platform.description.pasteChord);
    const std::optional<TextInput::Insertion> insertion =
        TextInput::Insertion::into(platform, record ? &record->element : nullptr, text);
    const bool restored =
        input::withPasteboardText(platform, text, [&] { input::deliverKeys(context, events, snapshot, params); });
    nlohmann::json verification = TextInput::keyedVerdict(platform, insertion, "clipboard_paste");
    // The user's own clipboard is gone then, which the agent should be told rather than find out.
    if (!restored) verification["pasteboardRestored"] = false;
    return actionMetadata("clipboard", "paste", std::nullopt, verification);
}

}  // namespace

nlohmann::json pasteTextMethod(ProviderContext& context, const Params& params) {
    return actionResult(context, params, [&] { return pasteText(context, params); });
}

}  // namespace corvane::actions
