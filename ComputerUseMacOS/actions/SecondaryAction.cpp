#include "ComputerUseMacOS/actions/Actions.hpp"
#include "ComputerUseMacOS/observation/Observation.hpp"
#include "ComputerUseMacOS/protocol/ParameterReaders.hpp"
#include "ComputerUseMacOSCore/observation/SnapshotRenderHeuristics.hpp"
#include "ComputerUseMacOSCore/text/UnicodeText.hpp"

namespace corvane::actions {
namespace {

nlohmann::json performSecondaryAction(ProviderContext& context, const Params& params) {
    Platform& platform = context.platform;
    const Snapshot snapshot = currentSnapshot(context, params, false);
    const int64_t index = requiredInteger(params, "elementIndex");
    const ElementRecord& record = observation::element(snapshot, index);
    const std::string requested = requiredString(params, "action");

    // The names the tree text showed: the readable form or the raw one, as the agent copied it.
    const std::string* name = nullptr;
    for (const std::string& offered : record.actions) {
        if (UnicodeText::caseInsensitiveEqual(SnapshotRenderHeuristics::prettyAction(offered), requested) ||
            UnicodeText::caseInsensitiveEqual(offered, requested)) {
            name = &offered;
            break;
        }
    }
    if (!name) {
        throw ProviderError::coded("action_not_supported", "'" + requested +
                                                               "' is not a valid secondary action for element " +
                                                               std::to_string(index));
    }
    // Scrolling into view is what may make a disabled element usable, so it is allowed on one.
    if (*name != "AXScrollToVisible") requireEnabled(platform, record, snapshot);
    bringForward(platform, params, snapshot);
    if (!performAction(platform, record.element, *name))
        throw ProviderError::coded("accessibility_error",
                                   withPlaceholder(platform.description.messages.actionFailed, "{action}", *name));
    return actionMetadata("accessibility", *name, std::nullopt, std::nullopt);
}

}  // namespace

nlohmann::json performSecondaryActionMethod(ProviderContext& context, const Params& params) {
    return actionResult(context, params, [&] { return performSecondaryAction(context, params); });
}

}  // namespace corvane::actions
