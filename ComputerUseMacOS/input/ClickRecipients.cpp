/*
 * Works out which window would take a synthetic click and names it by process id and window
 * number. The fence's observation asks two questions in turn, who holds the focus and what lies
 * under the point, and both end in the same step from element to window. A doubtful answer becomes
 * `unavailable` rather than a guess. The window-server list behind the frame fallback is fetched
 * lazily and shared by the two questions.
 */
#include "ComputerUseMacOS/input/Input.hpp"

#include <cmath>
#include <limits>

#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"
#include "ComputerUseMacOS/apps/AccessibilityWindows.hpp"
#include "ComputerUseMacOSCore/actions/AccessibilityWindowIdentity.hpp"

namespace corvane::input {
namespace {

/// The snapshot process's candidates, read from the window server on first use only.
WindowCandidates lazyCandidates(WindowServer& windowServer, int32_t pid) {
    // Copies of the returned function share this one cache. The optional tells a list not yet
    // fetched from a fetched list that is empty, so an empty answer is not asked for again.
    auto cached = std::make_shared<std::optional<std::vector<WindowCandidate>>>();
    return [&windowServer, pid, cached] {
        if (!*cached) *cached = WindowCapture::candidates(windowServer, pid);
        return **cached;
    };
}

// Tests the double before it is narrowed; NaN and the infinities fail the first half.
bool fitsFloat(double v) { return std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max(); }

}  // namespace

RecipientObservation pointerRecipient(Accessibility& ax, const AXElement& element, int32_t targetPID,
                                      const WindowCandidates& candidates) {
    int32_t pid = 0;
    // The process id comes from the element itself, not from its containing window.
    if (ax.getPid(element, pid) != AXError::success) return RecipientObservation::unavailable();
    const std::optional<AXElement> window = containingWindow(ax, element);
    if (!window) return RecipientObservation::unavailable();
    std::optional<uint32_t> number;
    try {
        number = windowID(ax, *window);
    } catch (const AccessibilityWindowIdentity::Failure&) {
        return RecipientObservation::unavailable();
    }
    // The pid is reported as found, even when it is not targetPID, so a caller comparing
    // recipients sees which other process would get the click.
    if (number) return RecipientObservation::focused(Recipient{pid, *number});

    // Neither number source exists on this platform: identify the window by its frame, which must name one
    // window of the application and one window-server window.
    if (pid != targetPID) return RecipientObservation::unavailable();
    const std::optional<CGRect> frame = SingleShotReads::absoluteFrame(ax, *window);
    if (!frame) return RecipientObservation::unavailable();
    const auto windows = SingleShotReads::copyArray(ax, ax.createApplication(targetPID), "AXWindows");
    if (!windows) return RecipientObservation::unavailable();
    std::vector<AXElement> matching;
    for (const AXElement& candidate : *windows) {
        const std::optional<CGRect> candidateFrame = SingleShotReads::absoluteFrame(ax, candidate);
        // A window whose frame cannot be read might share the wanted frame, so a count of one
        // could no longer be proven.
        if (!candidateFrame) return RecipientObservation::unavailable();
        if (windowFramesMatch(*candidateFrame, *frame)) matching.push_back(candidate);
    }
    // Two windows stacked at the same frame give a count of 2 and no answer. A single match must
    // also be the very window the element sits in.
    if (matching.size() != 1 || matching.front() != *window) return RecipientObservation::unavailable();
    // The candidate list is first asked for here, so the window server is left alone when a window
    // number was readable.
    const auto candidate = SyntheticMouseClickDelivery::uniqueWindowCandidate(
        candidates(), [&](const WindowCandidate& c) { return windowFramesMatch(c.bounds, *frame); });
    if (!candidate) return RecipientObservation::unavailable();
    return RecipientObservation::focused(Recipient{pid, candidate->windowId});
}

RecipientObservation focusedSyntheticClickRecipient(Accessibility& ax, int32_t targetPID,
                                                    const WindowCandidates& candidates) {
    const AXElementProbe app = SingleShotReads::copyElementProbe(ax, ax.createSystemWide(), "AXFocusedApplication");
    if (app.kind == AXElementProbe::Kind::absent) return RecipientObservation::dismissed();
    if (app.kind == AXElementProbe::Kind::unreadable) return RecipientObservation::unavailable();
    int32_t appPID = 0;
    if (ax.getPid(app.element, appPID) != AXError::success) return RecipientObservation::unavailable();
    const AXElementProbe window = SingleShotReads::copyElementProbe(ax, app.element, "AXFocusedWindow");
    if (window.kind == AXElementProbe::Kind::absent)
        return appPID == targetPID ? RecipientObservation::dismissed() : RecipientObservation::unavailable();
    if (window.kind == AXElementProbe::Kind::unreadable) return RecipientObservation::unavailable();
    int32_t windowPID = 0;
    // The application and its focused window must belong to one process; a mismatch leaves the
    // recipient undecided.
    if (ax.getPid(window.element, windowPID) != AXError::success || windowPID != appPID)
        return RecipientObservation::unavailable();
    return pointerRecipient(ax, window.element, targetPID, candidates);
}

RecipientObservation hitTestSyntheticClickRecipient(Accessibility& ax, CGPoint point, int32_t targetPID,
                                                    const WindowCandidates& candidates) {
    if (!fitsFloat(point.x) || !fitsFloat(point.y)) return RecipientObservation::unavailable();
    const CGPoint asFloats{static_cast<float>(point.x), static_cast<float>(point.y)};
    AXElement hit;
    const AXError error = ax.copyElementAtPosition(ax.createSystemWide(), asFloats, hit);
    // An empty spot on the screen is a definite answer, unlike the other errors, which leave the
    // recipient unknown.
    if (error == AXError::noValue) return RecipientObservation::dismissed();
    if (error != AXError::success) return RecipientObservation::unavailable();
    return pointerRecipient(ax, hit, targetPID, candidates);
}

RecipientObservation currentSyntheticClickRecipient(Platform& platform, const Snapshot& snapshot, CGPoint point) {
    const WindowCandidates candidates = lazyCandidates(platform.windowServer, snapshot.app.pid);
    const RecipientObservation focused =
        focusedSyntheticClickRecipient(platform.accessibility, snapshot.app.pid, candidates);
    // Focus is settled before the hit test. A different focused window is returned as it is,
    // carrying its own pid and number for the caller to compare and report.
    if (!focused.isFocusedOn(Recipient{snapshot.app.pid, snapshot.windowId})) return focused;
    const RecipientObservation hit =
        hitTestSyntheticClickRecipient(platform.accessibility, point, snapshot.app.pid, candidates);
    // A hit on a different window still counts as `focused` here and keeps that window's numbers;
    // comparing it with the target is left to the caller.
    return hit.kind() == RecipientObservation::Kind::focused ? hit : RecipientObservation::unavailable();
}

// Asks just the focus half of the fence's question, since keyboard input has no point to hit-test.
bool isTargetWindowFocused(Platform& platform, const Snapshot& snapshot) {
    return focusedSyntheticClickRecipient(platform.accessibility, snapshot.app.pid,
                                          lazyCandidates(platform.windowServer, snapshot.app.pid))
        .isFocusedOn(Recipient{snapshot.app.pid, snapshot.windowId});
}

}  // namespace corvane::input
