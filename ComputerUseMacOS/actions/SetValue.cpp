#include "ComputerUseMacOS/accessibility/AccessibilityMessaging.hpp"
#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"
#include "ComputerUseMacOS/actions/Actions.hpp"
#include "ComputerUseMacOS/observation/AXSnapshotReader.hpp"
#include "ComputerUseMacOS/observation/Observation.hpp"
#include "ComputerUseMacOS/protocol/ParameterReaders.hpp"
#include "ComputerUseMacOSCore/actions/AttributeValueCoercion.hpp"

namespace corvane::actions {
namespace {

using Comparison = AttributeValueCoercion::ReadbackComparison;

AXValue platformValue(const AttributeValueCoercion::Value& value) {
    // The visitor builds the AXValue from whichever type the variant holds, so each payload type
    // must have a matching AXValue constructor.
    return std::visit([](const auto& payload) { return AXValue(payload); }, value.payload);
}

bool isSecureText(Platform& platform, const AXElement& element) {
    const std::optional<std::string> role = SingleShotReads::stringAttribute(platform.accessibility, element, "AXRole");
    AXSnapshotReader reader(platform.accessibility, platform.clock);
    // An unreadable role is passed as an empty string, and the check still runs.
    return reader.isSecureTextElement(element, role.value_or(""));
}

nlohmann::json verdict(Platform& platform, const AXElement& element, const Comparison& comparison) {
    switch (comparison.kind) {
        case Comparison::Kind::match:
            return {{"state", "verified"}, {"property", "value"}};
        case Comparison::Kind::unsupported:
            return unverified("readback_unsupported");
        case Comparison::Kind::mismatch:
            break;
    }
    // What a password field holds is never echoed, not even the text it kept.
    if (isSecureText(platform, element)) return unverified("readback_unsupported");
    return {{"state", "unverified"}, {"reason", "value_mismatch"}, {"actualPreview", comparison.actualPreview}};
}

nlohmann::json setValue(ProviderContext& context, const Params& params) {
    Platform& platform = context.platform;
    Accessibility& ax = platform.accessibility;
    const Snapshot snapshot = currentSnapshot(context, params, false);
    const int64_t index = requiredInteger(params, "elementIndex");
    const ElementRecord& record = observation::element(snapshot, index);
    const auto found = params.find("value");
    if (found == params.end() || !found->second.asString())
        throw ProviderError::coded("invalid_argument", "missing value");
    const std::string& requested = *found->second.asString();

    requireEnabled(platform, record, snapshot);
    bool settable = false;
    if (ax.isAttributeSettable(record.element, "AXValue", settable) != AXError::success || !settable) {
        throw ProviderError::coded("value_not_settable", "element " + std::to_string(index) + " is not settable");
    }

    bringForward(platform, params, snapshot);
    std::optional<AXValue> existing;
    if (AXValue read; ax.copyAttributeValue(record.element, "AXValue", read) == AXError::success) existing = read;
    const AttributeValueCoercion coercion(existing, requested);

    bool unanswered = false;
    const AXError written = AccessibilityMessaging::timedCall(platform.clock, unanswered, [&] {
        return ax.setAttributeValue(record.element, "AXValue", platformValue(coercion.writeValue));
    });
    if (unanswered) throwUnansweredWrite("the value write");
    if (written != AXError::success) {
        throw ProviderError::coded("accessibility_error", "AXUIElementSetAttributeValue failed with " +
                                                              std::to_string(static_cast<int32_t>(written)));
    }

    const std::optional<AXValue> readback = settledValueReadback(platform, record.element, [&](const AXValue& value) {
        return coercion.compare(value).kind != Comparison::Kind::mismatch;
    });
    return actionMetadata("accessibility", "AXSetValue", std::nullopt,
                          verdict(platform, record.element, coercion.compare(readback)));
}

}  // namespace

nlohmann::json setValueMethod(ProviderContext& context, const Params& params) {
    return actionResult(context, params, [&] { return setValue(context, params); });
}

}  // namespace corvane::actions
