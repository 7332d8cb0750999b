/*
 * Turns a finished snapshot into the JSON reply, an object with the snapshot, the screenshot or
 * null, and the screenshot's status. The window, result, image and status parts are built as
 * separate values and moved into the reply at the end. Nearly everything is copied from the
 * snapshot; `capture` serves to find the screen index from the window's bounds.
 */
#include "ComputerUseMacOS/observation/Observation.hpp"

#include <algorithm>
#include <cmath>

#include "ComputerUseMacOS/apps/AccessibilityWindows.hpp"
#include "ComputerUseMacOS/observation/TreeRenderer.hpp"

namespace corvane::observation {
namespace {

/// Nearest integer, halves away from zero; values beyond the integer range are clamped, NaN gives 0.
int64_t roundedPoint(double value) {
    // NaN is handled first because clamping leaves it NaN, and converting that to an integer is
    // undefined.
    if (std::isnan(value)) return 0;
    // The limit lies just below 2^63 (about 9.22e18), so the cast stays in range: 1e30 becomes
    // 9000000000000000000, while -2.5 becomes -3.
    constexpr double limit = 9.0e18;
    return static_cast<int64_t>(std::round(std::clamp(value, -limit, limit)));
}

}  // namespace

nlohmann::json renderSnapshot(Capture& capture, const Snapshot& snapshot) {
    const CGRect& bounds = snapshot.windowBounds;
    const std::optional<int> screen = screenIndex(capture, bounds);
    nlohmann::json window = {
        {"id", snapshot.windowId},
        {"title", snapshot.windowTitle},
        {"x", roundedPoint(bounds.minX())},
        {"y", roundedPoint(bounds.minY())},
        {"width", roundedPoint(bounds.width())},
        {"height", roundedPoint(bounds.height())},
        {"isMinimized", false},
        {"isOffscreen", false},
        {"screenIndex", screen ? nlohmann::json(*screen) : nlohmann::json(nullptr)},
        {"platform", {{"layer", snapshot.windowLayer}}},
    };
    // A subtree observation counts the indexes its walk rendered; otherwise the count is that of
    // all element records.
    nlohmann::json result = {
        {"id", snapshot.id},
        {"app", snapshot.app.shortEntry()},
        {"window", std::move(window)},
        {"coordinateSpace", "window"},
        {"treeText", snapshot.treeText},
        {"elementCount", snapshot.scope ? snapshot.scope->walkedIndexes.size() : snapshot.elements.size()},
        {"focusedElementId",
         snapshot.focusedElementId ? nlohmann::json(*snapshot.focusedElementId) : nlohmann::json(nullptr)},
        {"truncation",
         {{"truncated", snapshot.truncated},
          {"maxNodes", TreeRenderer::maxNodes},
          {"maxDepth", TreeRenderer::maxDepth},
          {"maxDepthReached", snapshot.maxDepthReached}}},
    };
    // A whole-window observation leaves this key out rather than setting it to null.
    if (snapshot.scope) result["rootElementIndex"] = snapshot.scope->rootIndex;

    nlohmann::json screenshot = nullptr;
    if (snapshot.screenshot) {
        screenshot = {{"data", snapshot.screenshot->data},
                      {"format", "png"},
                      {"width", snapshot.screenshot->width},
                      {"height", snapshot.screenshot->height},
                      {"scale", snapshot.screenshot->scale}};
    }
    // Shared by the captured and failed states; a snapshot without an engine reports "unknown".
    const nlohmann::json metadata = {{"engine", snapshot.screenshotEngine.value_or("unknown")},
                                     {"windowId", snapshot.windowId}};
    nlohmann::json status;
    switch (snapshot.screenshotStatus.state) {
        case ScreenshotStatus::State::captured:
            status = {{"state", "captured"}, {"metadata", metadata}};
            break;
        case ScreenshotStatus::State::skipped:
            status = {{"state", "skipped"}, {"reason", "no_screenshot_flag"}};
            break;
        case ScreenshotStatus::State::failed:
            status = {{"state", "failed"},
                      {"code", "screenshot_failed"},
                      {"message", snapshot.screenshotStatus.message},
                      {"metadata", metadata}};
            break;
    }
    return {{"snapshot", std::move(result)},
            {"screenshot", std::move(screenshot)},
            {"screenshotStatus", std::move(status)}};
}

}  // namespace corvane::observation
