#include <unicode/unistr.h>

#include "ComputerUseMacOS/ProviderConstants.hpp"
#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"
#include "ComputerUseMacOS/actions/Actions.hpp"
#include "ComputerUseMacOS/actions/TextInput.hpp"
#include "ComputerUseMacOS/input/Input.hpp"
#include "ComputerUseMacOS/observation/AXSnapshotReader.hpp"
#include "ComputerUseMacOS/observation/Observation.hpp"
#include "ComputerUseMacOS/protocol/ParameterReaders.hpp"

namespace corvane::actions {
namespace {

/// Refuses, before any key is made, a text too long to be typed as key events.
void requireTypeableAsKeys(const std::string& text) {
    // A UTF-16 unit takes one to three bytes of UTF-8, so most texts are judged by their size alone.
    const auto bytes = static_cast<int64_t>(text.size());
    const auto units = [&] {
        return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(bytes))).length();
    };
    const bool fits =
        bytes <= maxKeyTypedTextLength || (bytes <= 3 * maxKeyTypedTextLength && units() <= maxKeyTypedTextLength);
    if (fits) return;
    throw ProviderError::coded("invalid_argument", "text is too long to type as key events (at most " +
                                                       std::to_string(maxKeyTypedTextLength) +
                                                       " UTF-16 units); paste it with paste-text, or type it into a "
                                                       "field with --element-index");
}

// The advice in the message leads to the route without an index, the one that can fall back to
// keys.
ProviderError notSettable(int index, const std::string& why) {
    return ProviderError::coded("value_not_settable", "element " + std::to_string(index) + " " + why +
                                                          "; click it, then run type-text without --element-index");
}

nlohmann::json typeTextIntoElement(Platform& platform, const Params& params, const Snapshot& snapshot,
                                   const ElementRecord& record, const std::string& text) {
    Accessibility& ax = platform.accessibility;
    if (input::isChromiumNode(ax, record.element))
        throw notSettable(record.index, "is web content, which ignores accessibility text insertion");
    bool settable = false;
    if (ax.isAttributeSettable(record.element, "AXValue", settable) != AXError::success || !settable ||
        !SingleShotReads::rawStringAttribute(ax, record.element))
        throw notSettable(record.index, "text is not settable");
    bringForward(platform, params, snapshot);

    std::optional<nlohmann::json> verification = TextInput::replaceSelection(platform, record.element, text, "elementText");
    if (!verification) {
        throw ProviderError::coded("accessibility_error", "text insertion into element " + std::to_string(record.index) +
                                                              " did not confirm; run get-app-state to check the field "
                                                              "before retrying");
    }
    if ((*verification)["state"] != "verified") {
        const std::string role = SingleShotReads::stringAttribute(ax, record.element, "AXRole").value_or("");
        if (AXSnapshotReader(ax, platform.clock).isSecureTextElement(record.element, role))
            verification = unverified("readback_unsupported");
    }
    return actionMetadata("accessibility", "AXReplaceSelection", std::nullopt, verification);
}

nlohmann::json typeText(ProviderContext& context, const Params& params) {
    Platform& platform = context.platform;
    const std::string text = requiredString(params, "text");
    const Snapshot snapshot = currentSnapshot(context, params, true);
    if (const std::optional<int64_t> index = optionalInteger(params, "elementIndex"))
        return typeTextIntoElement(platform, params, snapshot, observation::element(snapshot, *index), text);

    bringForward(platform, params, snapshot);
    const ElementRecord* record = focusedRecord(snapshot);
    if (std::optional<nlohmann::json> inserted = TextInput::replaceFocusedSelection(platform, record, text))
        return *inserted;
    requireTypeableAsKeys(text);
    const std::optional<TextInput::Insertion> insertion =
        TextInput::Insertion::into(platform, record ? &record->element : nullptr, text);
    input::deliverKeysFrom(context, input::textEventSource(platform, text), snapshot, params);
    return actionMetadata("synthetic", "typeText", std::nullopt,
                          TextInput::keyedVerdict(platform, insertion, "synthetic_input"));
}

}  // namespace

nlohmann::json typeTextMethod(ProviderContext& context, const Params& params) {
    return actionResult(context, params, [&] { return typeText(context, params); });
}

}  // namespace corvane::actions
