#include <array>
#include <cmath>
#include <optional>

#include "ComputerUseMacOS/actions/Actions.hpp"
#include "ComputerUseMacOS/input/Input.hpp"
#include "ComputerUseMacOS/observation/Observation.hpp"
#include "ComputerUseMacOS/protocol/ParameterReaders.hpp"

namespace corvane::actions {
namespace {

CGPoint elementCentre(const Snapshot& snapshot, const ElementRecord& record) {
    // The centre is computed from the frame, so an element recorded without one cannot be an end
    // of a drag.
    if (!record.localFrame) throw ProviderError::coded("element_not_found", "drag element has no frame");
    return screenCentre(snapshot, *record.localFrame);
}

nlohmann::json drag(ProviderContext& context, const Params& params) {
    const std::optional<int64_t> fromIndex = optionalInteger(params, "fromElementIndex");
    const std::optional<int64_t> toIndex = fromIndex ? optionalInteger(params, "toElementIndex") : std::nullopt;
    // The points are read before the observation, which raises the window in the foreground.
    std::optional<std::array<double, 4>> points;
    if (!fromIndex || !toIndex) {
        points = {requiredNumber(params, "fromX"), requiredNumber(params, "fromY"), requiredNumber(params, "toX"),
                  requiredNumber(params, "toY")};
    }
    const Snapshot snapshot = currentSnapshot(context, params, false);

    CGPoint from;
    CGPoint to;
    if (!points) {
        const ElementRecord& fromRecord = observation::element(snapshot, *fromIndex);
        const ElementRecord& toRecord = observation::element(snapshot, *toIndex);
        from = elementCentre(snapshot, fromRecord);
        to = elementCentre(snapshot, toRecord);
    } else {
        from = screenPoint(snapshot, (*points)[0], (*points)[1]);
        to = screenPoint(snapshot, (*points)[2], (*points)[3]);
    }
    // Points far apart can leave the path itself beyond the doubles (the distance overflows); nothing of such a
    // drag may be sent, in the background as in front.
    for (const CGPoint& point : input::dragPath(from, to)) {
        if (!std::isfinite(point.x) || !std::isfinite(point.y))
            throw ProviderError::coded("invalid_argument", "pointer coordinates are out of range");
    }

    bringForward(context.platform, params, snapshot);
    if (restoreWindowRequested(params)) {
        input::requireTargetWindowFocused(context.platform, snapshot);
        input::drag(context.platform, from, to, snapshot);
    } else {
        input::withTransportErrors(context.platform, [&] {
            input::backgroundTransport(context).drag(input::backgroundTarget(snapshot), from, to);
        });
    }
    return actionMetadata("synthetic", std::nullopt, std::nullopt, std::nullopt);
}

}  // namespace

nlohmann::json dragMethod(ProviderContext& context, const Params& params) {
    return actionResult(context, params, [&] { return drag(context, params); });
}

}  // namespace corvane::actions
