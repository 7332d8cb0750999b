#pragma once

#include <optional>
#include <vector>

#include "ComputerUseMacOS/platform/WindowServer.hpp"
#include "ComputerUseMacOS/platform/simulated/DesktopState.hpp"

namespace corvane::simulated {

/// The window server's view of the desktop: window dictionaries in front-to-back order and the order changes
/// that activation and raising make.
namespace WindowList {

/// The dictionaries the window server reports now (on-screen windows only when asked).
std::vector<WindowInfo> copyWindowInfo(const DesktopState& state, uint32_t option);
/// Whether the window is shown: its application is visible and running, its window open and not minimised.
bool isOnScreen(const DesktopState& state, const ServerWindow& window);
/// The window's bounds: fixed by the scene, else its accessibility window's frame.
std::optional<CGRect> bounds(const DesktopState& state, const ServerWindow& window);
int64_t layer(const ServerWindow& window);
const ServerWindow* find(const DesktopState& state, uint32_t number);
/// Moves a window in front of every other window of its layer or a lower one.
void bringToFront(DesktopState& state, uint64_t windowElement);
/// Moves all of an application's windows to the front, keeping their order.
void bringApplicationToFront(DesktopState& state, int32_t pid);

}  // namespace WindowList
}  // namespace corvane::simulated
