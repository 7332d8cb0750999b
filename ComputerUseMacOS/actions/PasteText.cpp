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
    input::withPasteboardText(platform, text, [&] { input::deliverKeys(context, events, snapshot, params); });
    return actionMetadata("clipboard", "paste", std::nullopt,
                          TextInput::keyedVerdict(platform, insertion, "clipboard_paste"));
}

}  // namespace

nlohmann::json pasteTextMethod(ProviderContext& context, const Params& params) {
    return actionResult(context, params, [&] { return pasteText(context, params); });
}

}  // namespace corvane::actions
