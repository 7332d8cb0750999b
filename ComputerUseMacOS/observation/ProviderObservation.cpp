/*
 * Implements the provider's observation of an application window, from raw request parameters to
 * the JSON answer. A request is resolved to an application and perhaps a cached subtree root; the
 * window is then chosen, matched to its accessibility element and walked, and indexes are carried
 * over from an earlier snapshot. The full snapshot goes to the renderer, while a copy without its
 * image goes into the cache, where later requests look up elements by index. Cache entries are
 * shared as const snapshots, so a new observation builds a new snapshot and leaves older ones
 * untouched.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "ComputerUseMacOS/apps/AccessibilityWindows.hpp"
#include "ComputerUseMacOS/capture/WindowImageCapture.hpp"
#include "ComputerUseMacOS/observation/AccessibilityMessaging.hpp"
#include "ComputerUseMacOS/observation/AccessibilityReads.hpp"
#include "ComputerUseMacOS/observation/SnapshotTreeText.hpp"
#include "ComputerUseMacOS/observation/TreeRenderer.hpp"
#include "ComputerUseMacOS/permissions/PermissionStatus.hpp"
#include "ComputerUseMacOS/protocol/ParameterReaders.hpp"
#include "ComputerUseMacOS/protocol/Provider.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "ComputerUseMacOSCore/actions/AccessibilityWindowIdentity.hpp"

namespace corvane {
namespace {

// A failed probe counts as unanswered only if it also took at least this many seconds; a quick
// failure is tolerated.
constexpr double unansweredThresholdSeconds = 2.7;
// Caps the ancestors gathered for a subtree root, so that a looping parent chain cannot keep the
// climb running forever.
constexpr size_t maxSubtreeParents = 256;

const char* const accessibilityPermissionMessage =
    "Accessibility permission is required for Corvane Computer Use. Open Settings → Computer Use in the Corvane "
    "dashboard, allow Corvane Computer Use, then retry.";
const char* const unmatchedWindowMessage =
    "could not match accessibility window to requested window; run get-app-state again or retry without a window "
    "selector";

// A missing key and a value that is not a boolean both count as false, so a mistyped flag is
// ignored without an error.
bool isTrue(const Params& params, const char* key) {
    auto found = params.find(key);
    return found != params.end() && found->second.asBool() && *found->second.asBool();
}

/// A version 4 UUID in upper-case standard form.
std::string randomUuid() {
    // The generator persists between calls, so the random device is read only on the first one.
    static std::mt19937_64 generator{std::random_device{}()};
    // Bits 12 to 15 become 4, the version digit that opens the third group.
    const uint64_t high = (generator() & 0xffffffffffff0fffull) | 0x4000ull;
    // The two highest bits become binary 10, which marks the standard variant and leaves 62 random
    // bits.
    const uint64_t low = (generator() & 0x3fffffffffffffffull) | 0x8000000000000000ull;
    // Holds 32 hex digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>(high & 0xffff),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xffffffffffffull));
    return text;
}

/// Nearest integer, halves away from zero; values beyond the integer range are clamped, NaN gives 0.
int64_t roundedPoint(double value) {
    // NaN has to be caught first, because clamping passes it through and casting it to an integer
    // is undefined.
    if (std::isnan(value)) return 0;
    // Lies just below the largest 64-bit integer, about 9.22e18, so the cast stays defined even
    // for infinities. In the normal range 2.5 becomes 3 and -2.5 becomes -3.
    constexpr double limit = 9.0e18;
    return static_cast<int64_t>(std::round(std::clamp(value, -limit, limit)));
}

// Keeps a negative or NaN extent from producing a reversed edge or a negative area.
double positive(double extent) { return extent > 0 ? extent : 0; }

/// Whether the two rectangles overlap and the overlap covers at least 0.75 of the smaller one's area.
bool coversMostOf(const CGRect& a, const CGRect& b) {
    const double width = std::min(a.minX() + positive(a.width()), b.minX() + positive(b.width())) -
                         std::max(a.minX(), b.minX());
    const double height = std::min(a.minY() + positive(a.height()), b.minY() + positive(b.height())) -
                          std::max(a.minY(), b.minY());
    // Returning here also guarantees that both areas below are above zero, so an empty rectangle
    // never matches.
    if (!(width > 0 && height > 0)) return false;
    const double smaller =
        std::min(positive(a.width()) * positive(a.height()), positive(b.width()) * positive(b.height()));
    // Measuring against the smaller area lets a window match when one frame contains the other: a
    // 100 by 50 frame inside a 100 by 100 one overlaps by 5000, all of the smaller area.
    return width * height >= 0.75 * smaller;
}

}  // namespace

// Returns a reference into the snapshot's own map, so it is valid only as long as the caller holds
// that snapshot.
const ElementRecord& Provider::element(const Snapshot& snapshot, int64_t index) {
    // Values outside the int range go straight to the error, as narrowing them could turn them
    // into an index that exists.
    if (index >= std::numeric_limits<int>::min() && index <= std::numeric_limits<int>::max()) {
        auto found = snapshot.elements.find(static_cast<int>(index));
        if (found != snapshot.elements.end()) return found->second;
    }
    throw ProviderError::coded("element_not_found", "element " + std::to_string(index) +
                                                        " is not in the current cached snapshot for " +
                                                        snapshot.app.name +
                                                        "; run get-app-state again and use a fresh element index");
}

void Provider::pruneSnapshotCache() { snapshotCache_.prune(platform_.clock.now()); }

// Takes the snapshot by value and moves it into a shared const object, so later lookups can hand
// it out without copying the tree.
void Provider::rememberSnapshot(const std::string& query, const AppDescriptor& app, Snapshot snapshot,
                                const Params& params, std::optional<int64_t> windowIndex) {
    snapshotCache_.remember(query, app, std::make_shared<const Snapshot>(std::move(snapshot)), params, windowIndex,
                            platform_.clock.now());
}

// Returns shared ownership, so the snapshot stays usable even after the cache drops its entry. The
// window readers run only when the lookup calls them.
std::shared_ptr<const Snapshot> Provider::cachedSnapshot(const Params& params) {
    return snapshotCache_.lookup(
        params, [&] { return requestedWindowId(params); }, [&] { return requestedWindowIndex(params); });
}

std::optional<Provider::RequestedSubtree> Provider::requestedSubtree(const Params& params, const AppDescriptor& app) {
    // Without this key the request is for the whole window, and no earlier snapshot is needed.
    const std::optional<int64_t> index = optionalInteger(params, "rootElementIndex");
    if (!index) return std::nullopt;
    std::shared_ptr<const Snapshot> base = cachedSnapshot(params);
    // The record is copied before the pointer is moved, as braced initialisers are evaluated in
    // order. A different pid means the cached element handles belong to another process, so they
    // are refused.
    if (base && base->app.pid == app.pid) return RequestedSubtree{element(*base, *index), std::move(base)};
    throw ProviderError::coded("element_not_found",
                               "--element-index needs a get-app-state snapshot of this app/window first");
}

Snapshot Provider::observe(const Params& params) {
    const std::string query = requiredString(params, "app");
    // Both selectors are read before the application is resolved or a window restored, so a
    // malformed one fails without side effects.
    const std::optional<uint32_t> windowId = requestedWindowId(params);
    const std::optional<int64_t> windowIndex = requestedWindowIndex(params);
    const AppDescriptor app = resolveApp(query);
    const bool restoreWindow = isTrue(params, "restoreWindow");
    if (restoreWindow) recoverWindow(platform_, app, std::nullopt, std::nullopt);

    const std::string ns = snapshotNamespace(params);
    // Comes before the subtree lookup, so that a base snapshot is never taken from an entry this
    // prune removes.
    pruneSnapshotCache();
    const std::optional<RequestedSubtree> subtree = requestedSubtree(params, app);
    const bool includeScreenshot = !isTrue(params, "noScreenshot");

    std::optional<uint32_t> targetId = windowId;
    std::optional<int64_t> targetIndex = windowIndex;
    // The base snapshot decides the window, overriding the request's selectors; a positional index
    // might point elsewhere after windows were opened or closed.
    if (subtree) {
        targetId = subtree->base->windowId;
        targetIndex.reset();
    }
    // Looks up the earlier snapshot of the window finally chosen, which is known only once the
    // build is under way; hence a callable.
    const auto previous = [&](uint32_t number) -> std::shared_ptr<const Snapshot> {
        // The key joins namespace and window number, so window 42 is sought under the namespace
        // followed by ":window-id:42".
        auto found = snapshotCache_.snapshots().find(ns + ":window-id:" + std::to_string(number));
        // The pid is compared as well, so a snapshot taken from another process is not used to
        // carry over indexes.
        if (found == snapshotCache_.snapshots().end() || found->second->app.pid != app.pid) return nullptr;
        return found->second;
    };
    Snapshot snapshot = buildSnapshot(app, includeScreenshot, targetId, targetIndex, restoreWindow, subtree, previous);

    // The cache never holds image data: it is set aside while the copy is made.
    std::optional<ScreenshotPayload> screenshot = std::move(snapshot.screenshot);
    // A moved-from optional still holds a value, so it has to be reset for the copy to have no
    // screenshot at all.
    snapshot.screenshot.reset();
    Snapshot remembered = snapshot;
    snapshot.screenshot = std::move(screenshot);
    // The remaining screenshot fields are reset too, so the remembered copy does not claim a
    // capture whose image it lacks.
    remembered.screenshotStatus = ScreenshotStatus::skipped();
    remembered.screenshotScale = CGSize{1.0, 1.0};
    remembered.screenshotEngine.reset();
    // Passes the index the request gave, not the target index, which a subtree clears.
    rememberSnapshot(query, app, std::move(remembered), params, windowIndex);
    return snapshot;
}

Snapshot Provider::buildSnapshot(const AppDescriptor& app, bool includeScreenshot, std::optional<uint32_t> windowId,
                                 std::optional<int64_t> windowIndex, bool restoreWindow,
                                 const std::optional<RequestedSubtree>& subtree, const PreviousSnapshot& previous) {
    Accessibility& ax = platform_.accessibility;
    Clock& clock = platform_.clock;

    // Checked first, since without this permission the reads below would fail in ways that look
    // like a missing window.
    if (!accessibilityTrustedSettled(platform_)) {
        throw ProviderError::coded("permission_denied", accessibilityPermissionMessage);
    }

    const AXElement appElement = ax.createApplication(app.pid);
    {
        AXValue role;
        const double started = clock.now();
        const AXError error = ax.copyAttributeValue(appElement, "AXRole", role);
        // Both conditions are needed: the same error after 0.4 seconds lets the observation go on,
        // while after 3 seconds it is reported as an application that does not respond.
        if (error == AXError::cannotComplete && clock.now() - started >= unansweredThresholdSeconds) {
            throw ProviderError::coded("action_timeout", AccessibilityMessaging::appNotResponding(app.name));
        }
    }
    // Both attributes are written before the focused window is read, and a refusal is ignored, so
    // the walk goes ahead either way.
    if (app.needsManualAccessibilityMode()) {
        ax.setAttributeValue(appElement, "AXManualAccessibility", AXValue(true));
        ax.setAttributeValue(appElement, "AXEnhancedUserInterface", AXValue(true));
    }

    const std::vector<WindowCandidate> candidates = WindowCapture::candidates(platform_.windowServer, app.pid);
    const AXElement focusedWindowElement =
        focusedWindow(platform_, appElement, app, candidates.size(), restoreWindow);
    const std::string titleHint =
        SingleShotReads::stringAttribute(ax, focusedWindowElement, "AXTitle").value_or(app.name);
    // The permission is left alone when no screenshot was asked for. Both flags are passed on
    // later, so "not wanted" and "not allowed" remain distinguishable.
    const bool screenshotAllowed = includeScreenshot && screenCaptureTrustedSettled(platform_);

    const std::optional<WindowCapture> chosen = WindowCapture::resolve(
        candidates, titleHint, windowId, windowIndex, screenshotAllowed,
        [this](uint32_t number, const CGRect& bounds) {
            return WindowImageCapture::captureImage(platform_.capture, number, bounds);
        });
    // Also reached when a requested id or index fits no candidate, not only when the application
    // has no windows.
    if (!chosen) throw ProviderError::coded("window_not_found", "app '" + app.name + "' has no on-screen window");

    // A subtree request always carries the base's window id by now, so it gets strict matching
    // without the title and focus fallbacks.
    const AXElement window = matchAccessibilityWindow(appElement, *chosen, focusedWindowElement,
                                                      windowId.has_value() || windowIndex.has_value());
    // Prefers the accessibility title, then a non-empty window-server title, and finally the
    // application's name.
    const std::string windowTitle = SingleShotReads::stringAttribute(ax, window, "AXTitle")
                                        .value_or(chosen->title && !chosen->title->empty() ? *chosen->title : app.name);

    const std::optional<AXElement> focusedElement = SingleShotReads::copyElement(ax, appElement, "AXFocusedUIElement");
    TreeRenderer renderer(ax, clock, chosen->bounds, focusedElement, app.isKnownBrowser());
    if (!subtree) {
        renderer.render(window, 0, {});
    } else {
        const ElementRecord& root = subtree->root;
        std::vector<AXElement> ancestors;
        // When the root is the window itself there is nothing to climb, and the ancestor list
        // stays empty.
        if (!(root.element == window)) {
            AXElement current = root.element;
            while (true) {
                const std::optional<AXElement> parent = SingleShotReads::copyElement(ax, current, "AXParent");
                // A root that no longer reaches the window is stale, so the caller is told to take
                // a new snapshot. Since the count is tested first, the window can be at most the
                // 256th parent.
                if (!parent || ancestors.size() >= maxSubtreeParents) {
                    throw ProviderError::coded("element_not_found",
                                               "element " + std::to_string(root.index) +
                                                   " is no longer in this window; run get-app-state again and use "
                                                   "a fresh element index");
                }
                if (*parent == window) break;
                ancestors.push_back(*parent);
                current = *parent;
            }
            // The window is added last and then reversed to the front, giving the renderer a path
            // from the window down to the root's direct parent.
            ancestors.push_back(window);
            std::reverse(ancestors.begin(), ancestors.end());
        }
        renderer.render(root.element, 0, ancestors);
    }
    // An incomplete walk must not reach the cache, where its missing elements would look as if
    // they had vanished.
    if (renderer.reader.appStoppedResponding()) {
        throw ProviderError::coded("action_timeout", AccessibilityMessaging::appNotResponding(app.name));
    }

    // A subtree carries indexes from its base, the snapshot the caller is working with; a full
    // walk uses the remembered one for this window, which may be null.
    std::shared_ptr<const Snapshot> previousSnapshot = subtree ? subtree->base : previous(chosen->windowId);
    const TreeRenderer::CarriedIndexes carried = renderer.carryOverIndexes(previousSnapshot.get());

    Snapshot snapshot;
    if (!subtree) {
        snapshot.elements = std::move(renderer.records);
        snapshot.elementOrder = carried.order;
    } else {
        const Snapshot& base = *subtree->base;
        // Filled only when the base came from a walk of the same root. Elements that walk found
        // but this one does not are then left out, while the rest of the window is kept.
        std::set<int> previouslyWalked;
        if (base.scope && base.scope->rootIndex == subtree->root.index) previouslyWalked = base.scope->walkedIndexes;
        for (const auto& [index, record] : base.elements) {
            if (!previouslyWalked.count(index) && !renderer.records.count(index)) {
                snapshot.elements.emplace(index, record);
            }
        }
        // Keeps the base's order for the surviving records. It must precede the insertion of fresh
        // ones, or indexes walked again would appear twice in the order.
        for (int index : base.elementOrder) {
            if (snapshot.elements.count(index)) snapshot.elementOrder.push_back(index);
        }
        // The records are moved out, so the renderer's map must not be read after this loop.
        for (auto& [index, record] : renderer.records) snapshot.elements.insert_or_assign(index, std::move(record));
        snapshot.elementOrder.insert(snapshot.elementOrder.end(), carried.order.begin(), carried.order.end());
        // The scope marks this as a subtree result: it supplies the element count and root index
        // when rendering, and the indexes to discard on a repeat walk.
        snapshot.scope = SnapshotScope{subtree->root.index, std::set<int>(carried.order.begin(), carried.order.end())};
    }

    ScreenshotFields screenshot = screenshotFields(includeScreenshot, screenshotAllowed, chosen->image, chosen->bounds);
    snapshot.id = randomUuid();
    snapshot.app = app;
    snapshot.windowTitle = windowTitle;
    snapshot.windowBounds = chosen->bounds;
    snapshot.windowId = chosen->windowId;
    snapshot.windowLayer = chosen->layer;
    snapshot.treeText = renderTreeText(app, windowTitle, subtree ? std::optional(subtree->root.index) : std::nullopt,
                                       renderer.lines, renderer.focusedSummary);
    snapshot.focusedElementId = renderer.focusedElementId;
    snapshot.screenshot = std::move(screenshot.screenshot);
    snapshot.screenshotStatus = std::move(screenshot.screenshotStatus);
    snapshot.screenshotScale = screenshot.screenshotScale;
    snapshot.screenshotEngine = std::move(screenshot.screenshotEngine);
    snapshot.nextFreshElementIndex = carried.nextFreshIndex;
    snapshot.truncated = renderer.truncated;
    snapshot.maxDepthReached = renderer.maxDepthReached;
    for (const WindowCandidate& candidate : candidates) snapshot.appWindowIds.push_back(candidate.windowId);
    // Ordered by number, so the list does not change merely because windows were restacked.
    std::sort(snapshot.appWindowIds.begin(), snapshot.appWindowIds.end());
    return snapshot;
}

// Tries the window number, then overlap, then title, then focus. The last two apply only when the
// caller left the window open.
AXElement Provider::matchAccessibilityWindow(const AXElement& appElement, const WindowCapture& chosen,
                                             const AXElement& focusedWindowElement, bool windowRequested) {
    Accessibility& ax = platform_.accessibility;
    const std::optional<std::vector<AXElement>> windows = SingleShotReads::copyArray(ax, appElement, "AXWindows");
    if (!windows) throw ProviderError::coded("window_not_found", unmatchedWindowMessage);

    // Finished for every window before overlap is considered, so two windows stacked in the same
    // place are told apart by number when it can be read.
    for (const AXElement& window : *windows) {
        try {
            if (windowID(ax, window) == chosen.windowId) return window;
        } catch (const AccessibilityWindowIdentity::Failure&) {
            // An unreadable number is no match.
        }
    }
    auto isOpenWindow = [&](const AXElement& window) { return usableWindow(ax, window); };
    for (const AXElement& window : *windows) {
        if (!isOpenWindow(window)) continue;
        const std::optional<CGRect> frame = SingleShotReads::absoluteFrame(ax, window);
        if (frame && coversMostOf(*frame, chosen.bounds)) return window;
    }
    // Stops here for a named window, as a shared title or the focus could lead to the wrong one.
    if (windowRequested) throw ProviderError::coded("window_not_found", unmatchedWindowMessage);
    if (chosen.title && !chosen.title->empty()) {
        for (const AXElement& window : *windows) {
            if (isOpenWindow(window) && SingleShotReads::stringAttribute(ax, window, "AXTitle") == *chosen.title) {
                return window;
            }
        }
    }
    return focusedWindowElement;
}

// The window's bounds are written as whole points, while the text and element data come from the
// snapshot unchanged. Missing optional values become JSON null, so their keys stay present.
nlohmann::json Provider::renderSnapshot(const Snapshot& snapshot) {
    const CGRect& bounds = snapshot.windowBounds;
    const std::optional<int> screen = screenIndex(platform_.capture, bounds);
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
    // The key appears only in subtree results, which lets a caller tell them from full ones.
    if (snapshot.scope) result["rootElementIndex"] = snapshot.scope->rootIndex;

    // Stays null when there is no image; the status built below gives the reason.
    nlohmann::json screenshot = nullptr;
    if (snapshot.screenshot) {
        screenshot = {{"data", snapshot.screenshot->data},
                      {"format", "png"},
                      {"width", snapshot.screenshot->width},
                      {"height", snapshot.screenshot->height},
                      {"scale", snapshot.screenshot->scale}};
    }
    // Attached to captured and failed states alike; a skipped one carries only its reason, as no
    // engine was involved.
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

nlohmann::json Provider::getAppState(const Params& params) { return renderSnapshot(observe(params)); }

}  // namespace corvane
