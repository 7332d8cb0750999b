#include "ComputerUseMacOS/apps/AccessibilityWindows.hpp"

#include <cmath>

#include "ComputerUseMacOS/accessibility/AccessibilityReads.hpp"
#include "ComputerUseMacOS/protocol/ProviderError.hpp"
#include "ComputerUseMacOSCore/actions/AccessibilityWindowIdentity.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionTrustSettling.hpp"

namespace corvane {
namespace {

// Bounds the climb through the parents, so that a chain that loops back on itself still ends.
constexpr int containingWindowSearchLimit = 64;
constexpr double windowFrameTolerance = 2.0;
constexpr double recoverPauseSeconds = 0.4;

bool minimized(Accessibility& ax, const AXElement& element) {
    AXValue value;
    if (ax.copyAttributeValue(element, "AXMinimized", value) != AXError::success) return false;
    const bool* b = value.get<bool>();
    return b && *b;
}

bool isWindow(Accessibility& ax, const AXElement& element) {
    // An unreadable role is an empty optional, which never equals the text, so such an element
    // does not count as a window.
    return SingleShotReads::stringAttribute(ax, element, "AXRole") == "AXWindow";
}

std::optional<AXElement> firstUsableOf(Accessibility& ax, const AXElement& owner) {
    const auto windows = SingleShotReads::copyArray(ax, owner, "AXWindows");
    if (!windows) return std::nullopt;
    for (const AXElement& window : *windows) {
        if (isWindow(ax, window) && !minimized(ax, window)) return window;
    }
    return std::nullopt;
}

std::optional<AXElement> usableFocusedWindow(Accessibility& ax, const AXElement& owner) {
    auto window = SingleShotReads::copyElement(ax, owner, "AXFocusedWindow");
    if (window && usableWindow(ax, *window)) return window;
    return std::nullopt;
}

}  // namespace

bool usableWindow(Accessibility& ax, const AXElement& element) {
    return isWindow(ax, element) && !minimized(ax, element);
}

std::optional<AXElement> lookupUsableWindow(Accessibility& ax, const AXElement& systemWide,
                                            const AXElement& appElement, const AppDescriptor& app) {
    if (auto focusedApp = SingleShotReads::copyElement(ax, systemWide, "AXFocusedApplication")) {
        int32_t pid = 0;
        // The system-wide focus may belong to another application. Without the pid check, that
        // application's window would be returned as this one's.
        if (ax.getPid(*focusedApp, pid) == AXError::success && pid == app.pid) {
            if (auto w = usableFocusedWindow(ax, systemWide)) return w;
            if (auto w = usableFocusedWindow(ax, *focusedApp)) return w;
            if (auto w = firstUsableOf(ax, *focusedApp)) return w;
        }
    }
    // Reached when another application has the focus, or when the focused one offered no usable
    // window above.
    if (auto w = usableFocusedWindow(ax, appElement)) return w;
    return firstUsableOf(ax, appElement);
}

AXElement focusedWindow(Platform& platform, const AXElement& appElement, const AppDescriptor& app,
                        size_t visibleWindowCount, bool allowRecovery) {
    Accessibility& ax = platform.accessibility;
    const AXElement systemWide = ax.createSystemWide();
    if (auto window = lookupUsableWindow(ax, systemWide, appElement, app)) return *window;
    if (allowRecovery) {
        recoverWindow(platform, app, std::nullopt, std::nullopt);
        if (auto window = lookupUsableWindow(ax, systemWide, appElement, app)) return *window;
    }
    if (visibleWindowCount > 0) {
        std::optional<AXElement> found;
        const auto outcome = PermissionTrustSettling::settle(
            1500, 100, [&](int64_t ms) { platform.clock.sleep(static_cast<double>(ms) / 1000.0); },
            [&] {
                found = lookupUsableWindow(ax, systemWide, appElement, app);
                return found.has_value();
            });
        if (outcome.settled && found) return *found;
        throw ProviderError::coded(
            "permission_denied",
            "app '" + app.name + "' has visible windows but no accessibility window (AX reads stayed blocked for " +
                std::to_string(outcome.waitedMs) +
                "ms after retries). " + platform.description.messages.accessibilityWindowsBlocked);
    }
    throw ProviderError::coded("window_not_found", "app '" + app.name +
                                                       "' has no accessibility window; make sure the app has a "
                                                       "visible window, then retry with --restore-window.");
}

std::optional<AXElement> containingWindow(Accessibility& ax, const AXElement& element) {
    AXElement current = element;
    for (int examined = 1; examined <= containingWindowSearchLimit; ++examined) {
        if (isWindow(ax, current)) return current;
        // An element that names its window ends the climb at once; the role of the named element
        // is not checked here.
        if (auto window = SingleShotReads::copyElement(ax, current, "AXWindow")) return window;
        // Leaves before reading a parent that would never be examined.
        if (examined == containingWindowSearchLimit) break;
        auto parent = SingleShotReads::copyElement(ax, current, "AXParent");
        if (!parent) break;
        current = *parent;
    }
    return std::nullopt;
}

// Sizes are compared, not far edges: x 100 and width 800 match x 102 and width 802, although the
// right edges lie 4 apart. A width of 803 would not match.
bool windowFramesMatch(const CGRect& a, const CGRect& b) {
    return std::fabs(a.minX() - b.minX()) <= windowFrameTolerance &&
           std::fabs(a.minY() - b.minY()) <= windowFrameTolerance &&
           std::fabs(a.width() - b.width()) <= windowFrameTolerance &&
           std::fabs(a.height() - b.height()) <= windowFrameTolerance;
}

std::optional<uint32_t> windowID(Accessibility& ax, const AXElement& element) {
    using Identity = AccessibilityWindowIdentity;
    return Identity::windowID(
        [&]() -> std::optional<Identity::GetWindowAnswer> {
            // An empty answer says that the call is not available at all, unlike an answer that
            // carries an error code.
            if (!ax.hasGetWindow()) return std::nullopt;
            Identity::GetWindowAnswer answer;
            answer.code = ax.getWindow(element, answer.windowNumber);
            return answer;
        },
        [&] {
            Identity::WindowNumberAnswer answer;
            AXValue value;
            answer.code = ax.copyAttributeValue(element, "AXWindowNumber", value);
            if (answer.code != AXError::success) return answer;
            // A boolean gets its own kind, so that true is not passed on as the number 1.
            if (value.is<bool>()) {
                answer.kind = Identity::WindowNumberAnswer::Kind::boolean;
            } else if (const auto* i = value.get<int64_t>()) {
                answer.kind = Identity::WindowNumberAnswer::Kind::number;
                // A double holds every 32-bit window number exactly, so the conversion loses
                // nothing for them.
                answer.number = static_cast<double>(*i);
            } else if (const auto* d = value.get<double>()) {
                answer.kind = Identity::WindowNumberAnswer::Kind::number;
                answer.number = *d;
            } else {
                answer.kind = Identity::WindowNumberAnswer::Kind::other;
            }
            return answer;
        });
}

void recoverWindow(Platform& platform, const AppDescriptor& app, std::optional<uint32_t> windowId,
                   std::optional<CGRect> windowBounds) {
    Accessibility& ax = platform.accessibility;
    platform.workspace.unhide(app.pid);
    platform.workspace.activate(app.pid, NSApplicationActivateAllWindows);
    // Reopening by identifier asks the application to show a window when it has none; its outcome does not matter.
    if (app.bundleId) platform.workspace.openApplication(*app.bundleId);

    const AXElement appElement = ax.createApplication(app.pid);
    const std::optional<AXElement> focused = SingleShotReads::copyElement(ax, appElement, "AXFocusedWindow");
    std::optional<std::vector<AXElement>> windows;
    // Reads the window list on first use and keeps it, so the searches below see the same list. A
    // failed read is kept as an empty list and not tried again.
    auto allWindows = [&]() -> const std::vector<AXElement>& {
        if (!windows) windows = SingleShotReads::copyArray(ax, appElement, "AXWindows").value_or(std::vector<AXElement>{});
        return *windows;
    };
    auto hasNumber = [&](const AXElement& window) {
        try {
            // Call this only with windowId set: two empty optionals compare equal, so a window
            // without a number would match. A number that cannot be read counts as no match, and
            // the search goes on.
            return windowID(ax, window) == windowId;
        } catch (const AccessibilityWindowIdentity::Failure&) {
            return false;
        }
    };
    auto hasBounds = [&](const AXElement& window) {
        const auto frame = SingleShotReads::absoluteFrame(ax, window);
        // Dereferences windowBounds, so each call has to check first that bounds were given.
        return frame && windowFramesMatch(*frame, *windowBounds);
    };

    std::optional<AXElement> chosen;
    // The focused window is tested against the number and then the bounds before the list is
    // searched. A focused window with matching bounds therefore wins over another window that has
    // the number.
    if (focused && !windowId && !windowBounds) chosen = focused;
    if (!chosen && focused && windowId && hasNumber(*focused)) chosen = focused;
    if (!chosen && focused && windowBounds && hasBounds(*focused)) chosen = focused;
    if (!chosen && windowId) {
        for (const AXElement& window : allWindows()) {
            if (hasNumber(window)) {
                chosen = window;
                break;
            }
        }
    }
    if (!chosen && windowBounds) {
        for (const AXElement& window : allWindows()) {
            if (hasBounds(window)) {
                chosen = window;
                break;
            }
        }
    }
    // Nothing matched what was asked for, so the focused window is taken after all, or else the
    // first in the list.
    if (!chosen) chosen = focused;
    if (!chosen && !allWindows().empty()) chosen = allWindows().front();

    if (chosen) {
        // Un-minimizing comes before raising and focusing. The results are ignored, so one refused
        // step does not stop those after it.
        ax.setAttributeValue(*chosen, "AXMinimized", false);
        ax.performAction(*chosen, "AXRaise");
        ax.setAttributeValue(*chosen, "AXMain", true);
        ax.setAttributeValue(*chosen, "AXFocused", true);
    }
    platform.clock.sleep(recoverPauseSeconds);
}

std::optional<int> screenIndex(Capture& capture, const CGRect& bounds) {
    const std::vector<Screen> screens = capture.screens();
    for (size_t i = 0; i < screens.size(); ++i) {
        // Any overlap is enough and the first screen wins, not the one with the largest share: a
        // window mostly on screen 1 that also touches screen 0 gives 0.
        if (screens[i].frame.intersects(bounds)) return static_cast<int>(i);
    }
    return std::nullopt;
}

}  // namespace corvane
