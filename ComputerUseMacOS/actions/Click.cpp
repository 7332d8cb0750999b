#include <cmath>

#include "ComputerUseMacOS/actions/AccessibilityRowSelection.hpp"
#include "ComputerUseMacOS/actions/Actions.hpp"
#include "ComputerUseMacOS/apps/AccessibilityWindows.hpp"
#include "ComputerUseMacOS/apps/WindowCapture.hpp"
#include "ComputerUseMacOS/input/Input.hpp"
#include "ComputerUseMacOS/observation/Observation.hpp"
#include "ComputerUseMacOS/protocol/ParameterReaders.hpp"
#include "ComputerUseMacOSCore/actions/RowSelectionClick.hpp"

namespace corvane::actions {
namespace {

using PointerHit = BackgroundInputTransport::PointerHit;

ProviderError backgroundUnavailable(const char* message) {
    return ProviderError::coded("background_unavailable", message);
}

// Hit testing takes float coordinates, so a double that overflows on conversion must be caught
// even though it is finite itself.
bool finiteAsFloat(CGPoint point) {
    return std::isfinite(static_cast<float>(point.x)) && std::isfinite(static_cast<float>(point.y));
}

/// A background click must land in the snapshot's window, and never on a pop-up whose menu would open off
/// screen; the class of what it lands on.
PointerHit backgroundTargetCheck(Platform& platform, const AXElement& element, const Snapshot& snapshot) {
    const int32_t pid = snapshot.app.pid;
    const input::RecipientObservation recipient = input::pointerRecipient(
        platform.accessibility, element, pid, [&] { return WindowCapture::candidates(platform.windowServer, pid); });
    // Process and window must both match: a hit in another window of the same application is
    // refused too, because the click would land outside the snapshot the caller chose.
    if (!recipient.isFocusedOn(input::Recipient{pid, snapshot.windowId})) {
        throw backgroundUnavailable(
            "the background click target does not identify the requested window; run get-app-state again or retry "
            "with --restore-window");
    }
    const PointerHit hit = input::classifyPointerHit(platform.accessibility, element);
    if (hit == PointerHit::popupMenu) {
        throw backgroundUnavailable(
            "a background click on a popup menu or web <select> opens the menu off screen or wedges the app's input; "
            "set the option with set-value on the popup element, or retry with --restore-window for a foreground "
            "click");
    }
    return hit;
}

/// The accessibility action that stands for a click of the button: AXShowMenu for the right button, else
/// the first of AXPress, AXConfirm and AXOpen the element performs.
std::optional<std::string> performClickAction(Platform& platform, const ElementRecord& record,
                                              MouseButtonSelection button) {
    if (button == MouseButtonSelection::right) {
        // The right button has no second choice; an element without this action gets the synthetic
        // click.
        if (performAction(platform, record.element, "AXShowMenu")) return "AXShowMenu";
        return std::nullopt;
    }
    // The loop stops at the first action performed, so one click never triggers two. An unanswered
    // action throws out of it, which keeps a press that may still take effect from being followed
    // by another.
    for (const char* name : {"AXPress", "AXConfirm", "AXOpen"}) {
        if (performAction(platform, record.element, name)) return name;
    }
    return std::nullopt;
}

nlohmann::json syntheticClickMetadata(std::optional<std::string> fallbackReason) {
    return actionMetadata("synthetic", std::nullopt, std::move(fallbackReason), unverified("synthetic_input"));
}

nlohmann::json rowClickMetadata(const RowSelectionClick::Outcome& outcome, const std::string& path,
                                const std::optional<std::string>& actionName) {
    // A synthetic path for a row means the accessibility route was tried and performed nothing.
    const std::optional<std::string> fallbackReason =
        path == "synthetic" ? std::optional<std::string>("actionUnsupported") : std::nullopt;
    const nlohmann::json selected = {{"state", "verified"}, {"property", "selection"}};
    switch (outcome.kind) {
        case RowSelectionClick::Outcome::Kind::selectedByClick:
            return actionMetadata(path, actionName, fallbackReason, selected);
        case RowSelectionClick::Outcome::Kind::selectedByWrite:
            // The path names what really selected the row. After a synthetic click that left it
            // unselected, a successful write reports "accessibility" with the written attribute,
            // yet keeps "actionUnsupported" as the reason for the earlier fallback.
            return actionMetadata("accessibility", outcome.attribute, fallbackReason, selected);
        case RowSelectionClick::Outcome::Kind::unselected:
            break;
    }
    if (path == "synthetic") return syntheticClickMetadata("actionUnsupported");
    // Without a verification entry, actionResult compares the window before and after and can
    // still report a suspected no-op.
    return actionMetadata(path, actionName, std::nullopt, std::nullopt);
}

struct ClickRequest {
    MouseButtonSelection button = MouseButtonSelection::left;
    int64_t count = 1;
    std::vector<KeyModifier> modifiers;
    uint64_t flags = 0;
    bool foreground = false;
};

/// Delivers the click at a screen point, in front after the window was raised, or to the window where it
/// stands with the pointer-hit class of what it lands on.
void deliver(ProviderContext& context, const ClickRequest& request, CGPoint point, const Snapshot& snapshot,
             PointerHit hit) {
    if (request.foreground) {
        input::click(context.platform, point, request.button, request.count, request.modifiers, snapshot);
        return;
    }
    input::withTransportErrors(context.platform, [&] {
        input::backgroundTransport(context).click(input::backgroundTarget(snapshot), point, request.button,
                                                  request.count, request.flags, hit);
    });
}

nlohmann::json click(ProviderContext& context, const Params& params) {
    Platform& platform = context.platform;

    // The click's own parameters are checked before the observation, which raises the window in the
    // foreground: a refused request leaves the desktop as it was.
    ClickRequest request;
    request.button = requireValid(ActionArgumentValidation::mouseButton(optionalString(params, "mouseButton")));
    request.count =
        requireValid(ActionArgumentValidation::positiveInteger(optionalNumber(params, "clickCount"), 1, "clickCount"));
    if (request.count > SyntheticMouseClickDelivery::maxClickCount) {
        throw ProviderError::coded("invalid_argument", "clickCount must be at most " +
                                                           std::to_string(SyntheticMouseClickDelivery::maxClickCount));
    }
    request.modifiers = requireValid(KeyMap::parseModifiers(optionalString(params, "modifiers")));
    for (const KeyModifier& modifier : request.modifiers) request.flags |= modifier.flag;
    request.foreground = foregroundRequested(params);
    const Snapshot snapshot = currentSnapshot(context, params, false);

    // The point is read and checked before the window is raised (just before delivery), so a bad coordinate
    // changes nothing.
    const std::optional<int64_t> elementIndex = optionalInteger(params, "elementIndex");
    std::optional<CGPoint> point;
    if (!elementIndex) {
        const double x = requiredNumber(params, "x");
        const double y = requiredNumber(params, "y");
        point = CGPoint{snapshot.windowBounds.minX() + x, snapshot.windowBounds.minY() + y};
        if (request.foreground && !finiteAsFloat(*point)) {
            throw ProviderError::coded("invalid_argument", "pointer coordinates are out of range");
        }
    }
    if (point) {
        PointerHit hit = PointerHit::other;
        if (!request.foreground) {
            AXElement target;
            const AXElement appElement = platform.accessibility.createApplication(snapshot.app.pid);
            if (!finiteAsFloat(*point) ||
                platform.accessibility.copyElementAtPosition(
                    appElement, CGPoint{static_cast<float>(point->x), static_cast<float>(point->y)}, target) !=
                    AXError::success) {
                throw backgroundUnavailable(
                    "cannot identify the background click target; run get-app-state again or retry with "
                    "--restore-window");
            }
            hit = backgroundTargetCheck(platform, target, snapshot);
        }
        bringForward(platform, params, snapshot);
        deliver(context, request, *point, snapshot, hit);
        return syntheticClickMetadata(std::nullopt);
    }

    const ElementRecord& record = observation::element(snapshot, *elementIndex);
    requireEnabled(platform, record, snapshot);
    if (!request.foreground) backgroundTargetCheck(platform, record.element, snapshot);
    bringForward(platform, params, snapshot);

    AccessibilityRowSelection rows(platform);
    bool isRow = false;
    if (request.count == 1 && request.modifiers.empty() && request.button.hasAccessibilityAction()) {
        isRow = request.button == MouseButtonSelection::left && RowSelectionClick::isUnselectedRow(record.element, rows);
        if (const std::optional<std::string> name = performClickAction(platform, record, request.button)) {
            if (!isRow) return actionMetadata("accessibility", name, std::nullopt, std::nullopt);
            return rowClickMetadata(RowSelectionClick::confirm(record.element, rows), "accessibility", name);
        }
    }

    const CGPoint target = pointerTarget(platform, record, snapshot);
    const PointerHit hit =
        request.foreground ? PointerHit::other : backgroundTargetCheck(platform, record.element, snapshot);
    deliver(context, request, target, snapshot, hit);
    if (isRow) return rowClickMetadata(RowSelectionClick::confirm(record.element, rows), "synthetic", std::nullopt);
    return syntheticClickMetadata("actionUnsupported");
}

}  // namespace

nlohmann::json clickMethod(ProviderContext& context, const Params& params) {
    // The click runs inside actionResult, so its errors leave before any later observation, and
    // its metadata decides whether a change is looked for.
    return actionResult(context, params, [&] { return click(context, params); });
}

}  // namespace corvane::actions
