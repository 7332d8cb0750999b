#include <algorithm>
#include <cmath>

#include "ComputerUseMacOS/ProviderConstants.hpp"
#include "ComputerUseMacOS/actions/Actions.hpp"
#include "ComputerUseMacOS/input/Input.hpp"
#include "ComputerUseMacOS/observation/Observation.hpp"
#include "ComputerUseMacOS/protocol/ParameterReaders.hpp"
#include "ComputerUseMacOSCore/protocol/BoundedInteger.hpp"

namespace corvane::actions {
namespace {

// Turns pages into wheel lines, so 2 pages are 24 lines.
constexpr double linesPerPage = 12;

/// Wheel lines at a screen point: vertical first, up positive; horizontal second, left positive.
void scrollPointer(ProviderContext& context, CGPoint point, const std::string& direction, double pages,
                   const Snapshot& snapshot, bool foreground) {
    const std::optional<int32_t> lines = boundedInteger<int32_t>(std::max(std::round(pages * linesPerPage), 1.0));
    if (!lines) throw ProviderError::coded("invalid_argument", "pages is out of range");
    int32_t wheel1 = 0;
    int32_t wheel2 = 0;
    if (direction == "up") wheel1 = *lines;
    if (direction == "down") wheel1 = -*lines;
    if (direction == "left") wheel2 = *lines;
    if (direction == "right") wheel2 = -*lines;

    if (foreground) {
        input::requireTargetWindowFocused(context.platform, snapshot);
        input::scroll(context.platform, point, wheel1, wheel2, snapshot);
        return;
    }
    input::withTransportErrors(context.platform, [&] {
        input::backgroundTransport(context).scroll(input::backgroundTarget(snapshot), point, wheel1, wheel2,
                                                   kCGScrollEventUnitLine);
    });
}

/// "AXScrollUpByPage" and its siblings.
std::string pageAction(const std::string& direction) {
    std::string name = direction;
    // Raises the first letter by ASCII arithmetic, so the direction must be non-empty and start
    // with a lowercase letter; "up" gives "AXScrollUpByPage".
    name.front() = static_cast<char>(name.front() - 'a' + 'A');
    return "AXScroll" + name + "ByPage";
}

nlohmann::json scroll(ProviderContext& context, const Params& params) {
    Platform& platform = context.platform;
    // Checked before the observation, which raises the window in the foreground.
    const std::string direction =
        requireValid(ActionArgumentValidation::scrollDirection(requiredString(params, "direction")));
    const double pages =
        requireValid(ActionArgumentValidation::positiveNumber(numberPayload(params, "pages"), 1.0, "pages"));
    if (pages > maxScrollPages) {
        throw ProviderError::coded("invalid_argument",
                                   "pages must be at most " + std::to_string(static_cast<int64_t>(maxScrollPages)));
    }
    const bool foreground = restoreWindowRequested(params);
    const std::optional<int64_t> elementIndex = optionalInteger(params, "elementIndex");
    std::optional<CGPoint> point;
    if (!elementIndex) point = CGPoint{requiredNumber(params, "x"), requiredNumber(params, "y")};
    const Snapshot snapshot = currentSnapshot(context, params, false);

    if (point) {
        bringForward(platform, params, snapshot);
        scrollPointer(context, screenPoint(snapshot, point->x, point->y), direction, pages, snapshot, foreground);
        return actionMetadata("synthetic", std::nullopt, std::nullopt, std::nullopt);
    }

    const ElementRecord& record = observation::element(snapshot, *elementIndex);
    const std::string name = pageAction(direction);
    const std::optional<int64_t> wholePages =
        pages == std::trunc(pages) ? boundedInteger<int64_t>(pages) : std::nullopt;
    if (wholePages && std::find(record.actions.begin(), record.actions.end(), name) != record.actions.end()) {
        bringForward(platform, params, snapshot);
        for (int64_t page = 0; page < std::max<int64_t>(*wholePages, 1); ++page) {
            performAction(platform, record.element, name);
        }
        return actionMetadata("accessibility", name, std::nullopt, std::nullopt);
    }
    if (!record.localFrame) {
        throw ProviderError::coded("element_not_found",
                                   "element " + std::to_string(*elementIndex) + " has no scrollable frame");
    }
    bringForward(platform, params, snapshot);
    scrollPointer(context, screenCentre(snapshot, *record.localFrame), direction, pages, snapshot, foreground);
    return actionMetadata("synthetic", std::nullopt, "actionUnsupported", std::nullopt);
}

}  // namespace

nlohmann::json scrollMethod(ProviderContext& context, const Params& params) {
    return actionResult(context, params, [&] { return scroll(context, params); });
}

}  // namespace corvane::actions
