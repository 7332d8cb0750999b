/*
 * Answers a window listing by resolving the requested application and turning its layer-0 window
 * candidates into JSON entries. The entries keep the candidates' order, best score first, so an
 * entry's index is the position WindowCapture::resolve expects as a window index, as long as the
 * candidates have not changed in between.
 */
#include <cmath>

#include "ComputerUseMacOS/apps/AccessibilityWindows.hpp"
#include "ComputerUseMacOS/apps/Apps.hpp"
#include "ComputerUseMacOS/apps/WindowCapture.hpp"
#include "ComputerUseMacOS/protocol/ParameterReaders.hpp"

namespace corvane::apps {
namespace {

/// The nearest integer, halves away from zero.
nlohmann::json rounded(double value) {
    const double r = std::round(value);
    // Converting a double outside the int64_t range is undefined, so larger values stay floating
    // point, as does NaN, which fails this comparison. 2.5 gives 3 and -2.5 gives -3.
    if (std::fabs(r) < 9.0e18) return static_cast<int64_t>(r);
    return r;
}

}  // namespace

nlohmann::json listWindowsMethod(ProviderContext& context, const Params& params) {
    Platform& platform = context.platform;
    const AppDescriptor app = resolveApp(platform.workspace, requiredString(params, "app"));
    nlohmann::json windows = nlohmann::json::array();
    for (const WindowCandidate& candidate : WindowCapture::candidates(platform.windowServer, app.pid)) {
        if (candidate.layer != 0) continue;
        const std::optional<int> screen = screenIndex(platform.capture, candidate.bounds);
        windows.push_back({
            {"index", windows.size()},
            {"app", app.shortEntry()},
            {"id", candidate.windowId},
            {"title", candidate.title.value_or("")},
            {"x", rounded(candidate.bounds.minX())},
            {"y", rounded(candidate.bounds.minY())},
            {"width", rounded(std::fabs(candidate.bounds.width()))},
            {"height", rounded(std::fabs(candidate.bounds.height()))},
            {"isMinimized", false},
            {"isOffscreen", !candidate.isOnScreen},
            {"screenIndex", screen ? nlohmann::json(*screen) : nlohmann::json(nullptr)},
            {"isMain", nullptr},
            {"platform", {{"layer", candidate.layer}, {"alpha", candidate.alpha}}},
        });
    }
    return {{"app", app.entry()}, {"windows", std::move(windows)}};
}

}  // namespace corvane::apps
