#pragma once

#include <cstdint>
#include <optional>

#include "ComputerUseMacOS/apps/AppDescriptor.hpp"
#include "ComputerUseMacOS/platform/Platform.hpp"

namespace corvane {

/// An element with role AXWindow that is not minimized (an unreadable AXMinimized counts as not minimized).
bool usableWindow(Accessibility& ax, const AXElement& element);

/// The application's usable window: through the system-wide focus when the application is the focused one,
/// else its own focused window, else its first usable window. Never fails.
std::optional<AXElement> lookupUsableWindow(Accessibility& ax, const AXElement& systemWide,
                                            const AXElement& appElement, const AppDescriptor& app);

/// The usable window, after restoring the application when `allowRecovery` and after waiting up to 1.5 s on
/// the clock when the window server shows windows. Throws "permission_denied" (windows visible, none
/// readable) or "window_not_found" (no windows).
AXElement focusedWindow(Platform& platform, const AXElement& appElement, const AppDescriptor& app,
                        size_t visibleWindowCount, bool allowRecovery);

/// The element's window: the element or the nearest of its first 63 ancestors that is a window or names one.
std::optional<AXElement> containingWindow(Accessibility& ax, const AXElement& element);

/// Whether the origins and sizes differ by at most 2 points each.
bool windowFramesMatch(const CGRect& a, const CGRect& b);

/// The element's window-server window number; nothing when the element has none; throws
/// AccessibilityWindowIdentity::Failure when it cannot be read.
std::optional<uint32_t> windowID(Accessibility& ax, const AXElement& element);

/// Unhides and activates the application, reopens it by bundle identifier, then un-minimizes, raises and
/// focuses the window with that number or those bounds (else the focused or first window). Ignores every
/// failure and always ends with a 0.4 s pause on the clock.
void recoverWindow(Platform& platform, const AppDescriptor& app, std::optional<uint32_t> windowId,
                   std::optional<CGRect> windowBounds);

/// The index of the first screen whose frame intersects the bounds; nothing when none does.
std::optional<int> screenIndex(Capture& capture, const CGRect& bounds);

}  // namespace corvane
