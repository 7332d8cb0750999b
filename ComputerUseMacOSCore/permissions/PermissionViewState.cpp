/*
 * Turns an optional permission snapshot into the window's phase, header texts and cards; title and
 * subtitle are views taken from the given copy, so no text is duplicated.
 */
#include "ComputerUseMacOSCore/permissions/PermissionViewState.hpp"

namespace corvane {

PermissionViewState PermissionViewState::forStatus(const std::optional<PermissionStatusSnapshot>& status,
                                                   const PermissionWindowCopy& copy) {
    if (!status) return {Phase::checking, copy.checkingTitle, copy.checkingSubtitle, {}};
    std::vector<PermissionKind> cards;
    if (!status->accessibilityGranted) cards.push_back(PermissionKind::accessibility);
    if (!status->screenshotsGranted) cards.push_back(PermissionKind::screenshots);
    // An empty card list is what defines ready, so both checks run first.
    if (cards.empty()) return {Phase::ready, copy.readyTitle, copy.readySubtitle, {}};
    return {Phase::missingPermissions, copy.enableTitle, copy.permissionSubtitle, std::move(cards)};
}

}  // namespace corvane
