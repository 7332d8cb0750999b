#include "ComputerUseMacOS/observation/Observation.hpp"

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>

#include "ComputerUseMacOS/accessibility/AccessibilityMessaging.hpp"
#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"
#include "ComputerUseMacOS/accessibility/UnansweredCallGuard.hpp"
#include "ComputerUseMacOS/apps/AccessibilityWindows.hpp"
#include "ComputerUseMacOS/apps/Apps.hpp"
#include "ComputerUseMacOS/apps/WindowCapture.hpp"
#include "ComputerUseMacOS/capture/WindowImageCapture.hpp"
#include "ComputerUseMacOS/observation/SnapshotTreeText.hpp"
#include "ComputerUseMacOS/observation/TreeRenderer.hpp"
#include "ComputerUseMacOS/permissions/PermissionStatus.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "ComputerUseMacOSCore/actions/AccessibilityWindowIdentity.hpp"

namespace corvane::observation {
namespace {

// Bounds the climb from a subtree root to its window, so a cyclic or endless parent chain ends in
// an error instead of a hang.
constexpr size_t maxSubtreeParents = 256;

const char* const unmatchedWindowMessage =
    "could not match accessibility window to requested window; run get-app-state again or retry without a window "
    "selector";

/// A version 4 UUID in upper-case standard form.
std::string randomUuid() {
    // Seeded once per process; later calls continue the same sequence.
    static std::mt19937_64 generator{std::random_device{}()};
    // Clears bits 12 to 15 and sets them to 4, so the third group starts with the version digit.
    const uint64_t high = (generator() & 0xffffffffffff0fffull) | 0x4000ull;
    // Forces the top two bits to binary 10, the UUID variant, so the fourth group starts with 8,
    // 9, A or B.
    const uint64_t low = (generator() & 0x3fffffffffffffffull) | 0x8000000000000000ull;
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>(high & 0xffff),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xffffffffffffull));
    return text;
}

// Negative extents count as zero, and so does NaN, since its comparison is false.
double positive(double extent) { return extent > 0 ? extent : 0; }

/// Whether the two rectangles overlap and the overlap covers at least 0.75 of the smaller one's area.
bool coversMostOf(const CGRect& a, const CGRect& b) {
    // The overlap's width is the smaller right edge minus the larger left edge; it is zero or
    // negative when the rectangles lie apart.
    const double width = std::min(a.minX() + positive(a.width()), b.minX() + positive(b.width())) -
                         std::max(a.minX(), b.minX());
    const double height = std::min(a.minY() + positive(a.height()), b.minY() + positive(b.height())) -
                          std::max(a.minY(), b.minY());
    // Both sides are tested because two negative extents would multiply to a positive area. The
    // negated form also rejects NaN.
    if (!(width > 0 && height > 0)) return false;
    const double smaller =
        std::min(positive(a.width()) * positive(a.height()), positive(b.width()) * positive(b.height()));
    // Two 100 by 100 squares shifted by 20 share 8000 of 10000, which passes the 7500 mark;
    // shifted by 30 they share 7000 and fail.
    return width * height >= 0.75 * smaller;
}

/// The accessibility window of the chosen window-server window: by window number, else by overlap, else (when
/// no window was requested) by title, else the focused window.
AXElement matchAccessibilityWindow(Accessibility& ax, const AXElement& appElement, const WindowCapture& chosen,
                                   const AXElement& focusedWindowElement, bool windowRequested) {
    const std::optional<std::vector<AXElement>> windows = SingleShotReads::copyArray(ax, appElement, "AXWindows");
    if (!windows) throw ProviderError::coded("window_not_found", unmatchedWindowMessage);

    // The number pass covers the whole list before any overlap is tried, so an exact match late in
    // the list beats a mere overlap early in it.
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
    // A caller who named a window gets an error here, because the title and focus guesses below
    // could pick a different window.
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

}  // namespace

std::optional<RequestedSubtree> requestedSubtree(const SnapshotCache& cache, const WindowTarget& target,
                                                 const AppDescriptor& app) {
    const std::optional<int64_t> index = target.subtreeRoot();
    if (!index) return std::nullopt;
    // The lookup uses the request's own selectors and namespace, so an index is read against the
    // snapshot those selectors name.
    std::shared_ptr<const Snapshot> base =
        cache.lookup(target.query, target.snapshotNamespace, [&] { return target.windowId; },
                     [&] { return target.windowIndex; });
    // Braced initialisers run left to right, so the record is copied out of the snapshot before
    // the pointer is moved. The pid test refuses element handles from another process, such as an
    // earlier run of the same application.
    if (base && base->app.pid == app.pid) return RequestedSubtree{element(*base, *index), std::move(base)};
    throw ProviderError::coded("element_not_found",
                               "--element-index needs a get-app-state snapshot of this app/window first");
}

bool ownsWindow(WindowServer& windowServer, int32_t pid, uint32_t windowId) {
    const std::optional<std::vector<WindowInfo>> windows = windowServer.copyWindowInfo(0, kCGNullWindowID);
    if (!windows) return true;
    return std::any_of(windows->begin(), windows->end(), [&](const WindowInfo& window) {
        const auto number = window.find("kCGWindowNumber");
        const auto owner = window.find("kCGWindowOwnerPID");
        return number != window.end() && owner != window.end() && number->is_number() && owner->is_number() &&
               number->get<double>() == windowId && owner->get<double>() == pid;
    });
}

Snapshot observe(ProviderContext& context, const WindowTarget& target) {
    Platform& platform = context.platform;
    SnapshotCache& cache = context.snapshotCache;
    const AppDescriptor app = apps::resolveApp(platform.workspace, target.query);
    cache.prune(platform.clock.now());
    // An index without its snapshot, or a window the application does not have, is refused before the window
    // is raised.
    const std::optional<RequestedSubtree> subtree = requestedSubtree(cache, target, app);
    if (target.restoreWindow && (!target.windowId || ownsWindow(platform.windowServer, app.pid, *target.windowId))) {
        recoverWindow(platform, app, std::nullopt, std::nullopt);
    }

    std::optional<uint32_t> windowId = target.windowId;
    std::optional<int64_t> windowIndex = target.windowIndex;
    if (subtree) {
        windowId = subtree->base->windowId;
        windowIndex.reset();
    }
    const auto previous = [&](uint32_t number) { return cache.previous(target.snapshotNamespace, number, app.pid); };
    Snapshot snapshot = buildSnapshot(platform, app, target.includeScreenshot, windowId, windowIndex,
                                      target.restoreWindow, subtree, previous, &cache.walkStorage());
    cache.remember(target.query, app, snapshot, target.snapshotNamespace, target.windowIndex, platform.clock.now());
    return snapshot;
}

Snapshot buildSnapshot(Platform& platform, const AppDescriptor& app, bool includeScreenshot,
                       std::optional<uint32_t> windowId, std::optional<int64_t> windowIndex, bool restoreWindow,
                       const std::optional<RequestedSubtree>& subtree, const PreviousSnapshot& previous,
                       TreeRenderer::Storage* storage) {
    Accessibility& ax = platform.accessibility;
    Clock& clock = platform.clock;

    if (!accessibilityTrustedSettled(platform)) {
        throw ProviderError::coded("permission_denied", platform.description.messages.accessibilityPermission);
    }

    const AXElement appElement = ax.createApplication(app.pid);
    {
        AXValue role;
        bool unanswered = false;
        AccessibilityMessaging::timedCall(clock, unanswered,
                                          [&] { return ax.copyAttributeValue(appElement, "AXRole", role); });
        if (unanswered) AccessibilityMessaging::throwAppNotResponding(app.name);
    }
    if (app.needsManualAccessibilityMode()) {
        ax.setAttributeValue(appElement, "AXManualAccessibility", AXValue(true));
        ax.setAttributeValue(appElement, "AXEnhancedUserInterface", AXValue(true));
    }

    // Outside the walk every call is guarded: the application may stop answering after the first call.
    UnansweredCallGuard guarded(ax, clock, app.name);
    Platform lookup{guarded,           platform.windowServer, platform.events,      platform.workspace,
                    platform.pasteboard, platform.capture,    platform.permissions, platform.privateEntryPoints,
                    clock,             platform.description};
    const std::vector<WindowCandidate> candidates = WindowCapture::candidates(platform.windowServer, app.pid);
    const AXElement focusedWindowElement = focusedWindow(lookup, appElement, app, candidates.size(), restoreWindow);
    const std::string titleHint =
        SingleShotReads::stringAttribute(guarded, focusedWindowElement, "AXTitle").value_or(app.name);
    const bool screenshotAllowed = includeScreenshot && screenCaptureTrustedSettled(platform);

    const std::optional<WindowCapture> chosen = WindowCapture::resolve(
        candidates, titleHint, windowId, windowIndex, screenshotAllowed,
        [&platform](uint32_t number, const CGRect& bounds) {
            std::optional<CapturedImage> image = WindowImageCapture::captureImage(platform.capture, number, bounds);
            if (image && image->engine == WindowImageCapture::windowListEngine) {
                image->engine = platform.description.windowListEngine;
            }
            return image;
        });
    if (!chosen) throw ProviderError::coded("window_not_found", "app '" + app.name + "' has no on-screen window");

    const AXElement window = matchAccessibilityWindow(guarded, appElement, *chosen, focusedWindowElement,
                                                      windowId.has_value() || windowIndex.has_value());
    const std::string windowTitle = SingleShotReads::stringAttribute(guarded, window, "AXTitle")
                                        .value_or(chosen->title && !chosen->title->empty() ? *chosen->title : app.name);

    const std::optional<AXElement> focusedElement =
        SingleShotReads::copyElement(guarded, appElement, "AXFocusedUIElement");
    TreeRenderer renderer(ax, clock, chosen->bounds, focusedElement, app.isKnownBrowser(), storage);
    // An agent that observes one element is asking for what it holds: its values are shown whole.
    if (subtree) renderer.valueCharacterLimit.reset();
    if (!subtree) {
        renderer.render(window, 0, {});
    } else {
        const ElementRecord& root = subtree->root;
        std::vector<AXElement> ancestors;
        if (!(root.element == window)) {
            AXElement current = root.element;
            while (true) {
                const std::optional<AXElement> parent = SingleShotReads::copyElement(guarded, current, "AXParent");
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
            ancestors.push_back(window);
            std::reverse(ancestors.begin(), ancestors.end());
        }
        renderer.render(root.element, 0, ancestors);
    }
    if (renderer.reader.appStoppedResponding()) AccessibilityMessaging::throwAppNotResponding(app.name);
    if (renderer.reader.readFailed()) {
        // A read that failed may be an element that went, or the application that ended (crashed, quit) in the
        // middle of the walk: then the tree is cut short and is no observation of it.
        AXValue role;
        if (ax.copyAttributeValue(appElement, "AXRole", role) == AXError::invalidUIElement) {
            throw ProviderError::coded("app_not_found", "app '" + app.name + "' ended while it was being observed");
        }
    }

    std::shared_ptr<const Snapshot> previousSnapshot = subtree ? subtree->base : previous(chosen->windowId);
    const TreeRenderer::CarriedIndexes carried = renderer.carryOverIndexes(previousSnapshot.get());

    Snapshot snapshot;
    if (!subtree) {
        snapshot.elements = std::move(renderer.records);
        snapshot.elementOrder = carried.order;
    } else {
        const Snapshot& base = *subtree->base;
        std::set<int> previouslyWalked;
        if (base.scope && base.scope->rootIndex == subtree->root.index) previouslyWalked = base.scope->walkedIndexes;
        for (const ElementRecord& record : base.elements) {
            if (!previouslyWalked.count(record.index) && !renderer.records.contains(record.index)) {
                snapshot.elements.append(record);
            }
        }
        for (int index : base.elementOrder) {
            if (snapshot.elements.contains(index)) snapshot.elementOrder.push_back(index);
        }
        for (ElementRecord& record : renderer.records) snapshot.elements.insertOrAssign(std::move(record));
        snapshot.elementOrder.insert(snapshot.elementOrder.end(), carried.order.begin(), carried.order.end());
        snapshot.scope = SnapshotScope{subtree->root.index, std::set<int>(carried.order.begin(), carried.order.end())};
    }

    ScreenshotFields screenshot = screenshotFields(includeScreenshot, screenshotAllowed, chosen->image, chosen->bounds,
                                                   platform.description.messages.screenCapturePermission);
    snapshot.id = randomUuid();
    snapshot.app = app;
    snapshot.windowTitle = windowTitle;
    snapshot.windowBounds = chosen->bounds;
    snapshot.windowId = chosen->windowId;
    snapshot.windowLayer = chosen->layer;
    snapshot.windowElement = window;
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
    std::sort(snapshot.appWindowIds.begin(), snapshot.appWindowIds.end());
    return snapshot;
}


}  // namespace corvane::observation
