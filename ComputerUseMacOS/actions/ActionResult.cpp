#include "ComputerUseMacOS/actions/Actions.hpp"

#include "ComputerUseMacOS/observation/Observation.hpp"
#include "ComputerUseMacOS/protocol/ParameterReaders.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"

namespace corvane::actions {
namespace {

constexpr double lateChangeWindowSeconds = 1.0;
constexpr double lateChangePollSeconds = 0.2;

}  // namespace

bool restoreWindowRequested(const Params& params) { return foregroundRequested(params); }

nlohmann::json actionMetadata(const std::string& path, const std::optional<std::string>& actionName,
                              const std::optional<std::string>& fallbackReason,
                              const std::optional<nlohmann::json>& verification) {
    nlohmann::json action = {
        {"path", path},
        {"actionName", actionName ? nlohmann::json(*actionName) : nlohmann::json(nullptr)},
        {"fallbackReason", fallbackReason ? nlohmann::json(*fallbackReason) : nlohmann::json(nullptr)},
    };
    if (verification) action["verification"] = *verification;
    return action;
}

nlohmann::json unverified(const std::string& reason) {
    return {{"state", "unverified"}, {"reason", reason}, {"actualPreview", nullptr}};
}

bool sameState(const Snapshot& a, const Snapshot& b) {
    return a.treeText == b.treeText && a.windowBounds == b.windowBounds && a.appWindowIds == b.appWindowIds;
}

nlohmann::json renderActionResult(Capture& capture, nlohmann::json action, const Snapshot& snapshot) {
    action["targetWindowId"] = snapshot.windowId;
    nlohmann::json result = observation::renderSnapshot(capture, snapshot);
    result["action"] = std::move(action);
    return result;
}

std::optional<Snapshot> observeLateChange(ProviderContext& context, const Snapshot& before, const Params& params) {
    Clock& clock = context.platform.clock;
    WindowTarget final = WindowTarget::parse(params);
    // The action has already been delivered, so watching for its effect must not raise the window.
    final.restoreWindow = false;
    WindowTarget polling = final;
    // Polls compare only tree text, bounds and window list, so they go without the screenshot.
    polling.includeScreenshot = false;

    const double deadline = clock.now() + lateChangeWindowSeconds;
    // The deadline is tested before each pause, so the last poll can finish after it. With instant
    // observations the polls fall 0.2 s apart within the one-second window.
    while (clock.now() < deadline) {
        clock.sleep(lateChangePollSeconds);
        Snapshot polled = observation::observe(context, polling);
        if (sameState(polled, before)) continue;
        if (!final.includeScreenshot) return polled;
        // The polls carry no image, so a changed window is observed once more; that newer state is
        // returned without another comparison.
        return observation::observe(context, final);
    }
    return std::nullopt;
}

nlohmann::json actionResult(ProviderContext& context, const Params& params, const ActionBody& body) {
    nlohmann::json action = body();
    action["delivery"] = restoreWindowRequested(params) ? "foreground" : "background";

    // Only an accessibility action that no read-back judged is checked for a visible change.
    std::shared_ptr<const Snapshot> before;
    const auto path = action.find("path");
    if (path != action.end() && *path == "accessibility" && !action.contains("verification")) {
        try {
            before = observation::cachedSnapshot(context.snapshotCache, params);
        } catch (const ProviderError&) {
            before.reset();
        }
        if (before && before->scope) before.reset();
    }

    Capture& capture = context.platform.capture;
    std::optional<Snapshot> shown;
    try {
        // The action brought the window forward where it needed to; observing it raises nothing again.
        WindowTarget target = WindowTarget::parse(params);
        target.restoreWindow = false;
        Snapshot after = observation::observe(context, target);
        if (before && sameState(*before, after)) {
            shown = observeLateChange(context, *before, params);
            if (!shown) {
                action["verification"] = unverified("suspected_noop");
                shown = std::move(after);
            }
        } else {
            shown = std::move(after);
        }
    } catch (const ProviderError& error) {
        if (error.code() != "window_not_found" || (!params.count("windowId") && !params.count("windowIndex"))) throw;
        Params reduced = params;
        reduced.erase("windowId");
        reduced.erase("windowIndex");
        if (!action.contains("verification")) action["verification"] = {{"state", "unverified"}, {"reason", "window_changed"}};
        WindowTarget current = WindowTarget::parse(reduced);
        current.restoreWindow = false;
        return renderActionResult(capture, std::move(action), observation::observe(context, current));
    }
    return renderActionResult(capture, std::move(action), *shown);
}

}  // namespace corvane::actions
