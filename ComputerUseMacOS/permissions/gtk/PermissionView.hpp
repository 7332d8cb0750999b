#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "ComputerUseMacOSCore/permissions/PermissionKind.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionStatusSnapshot.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionWindowCopy.hpp"
#include "ComputerUseMacOSVocabulary/Geometry.hpp"

namespace corvane::gtkui {

/// The permission window's content: the header and, below it, the spinner, the Done button or the permission
/// cards. Widgets carry names ("title", "subtitle", "spinner", "done", "card-accessibility", "allow-screenshots",
/// ...) so that they can be found.
class PermissionView {
public:
    /// `contentSize` is the window's fixed size, which the content must fit.
    PermissionView(GtkWidget* container, CGSize contentSize, std::string iconPath, const PermissionWindowCopy& copy,
                   std::function<void(PermissionKind)> allow, std::function<void()> close);

    /// (Re)builds the content from `permissionStatus`.
    void build();
    /// The title's font size in pixels after fitting the content into the window.
    int titleFontSize() const { return titleFontSize_; }
    const std::optional<PermissionStatusSnapshot>& permissionStatus() const { return permissionStatus_; }
    void setPermissionStatus(const PermissionStatusSnapshot& status) { permissionStatus_ = status; }
    /// How many times the content was built.
    int builds() const { return builds_; }

private:
    GtkWidget* header(const std::string& title, const std::string& subtitle);
    GtkWidget* card(PermissionKind kind);
    void fitContent();

    GtkWidget* container_;
    CGSize contentSize_;
    std::string iconPath_;
    PermissionWindowCopy copy_;
    std::function<void(PermissionKind)> allow_;
    std::function<void()> close_;
    GtkWidget* contentStack_ = nullptr;
    GtkWidget* header_ = nullptr;
    GtkWidget* title_ = nullptr;
    int titleFontSize_ = 0;
    std::optional<PermissionStatusSnapshot> permissionStatus_;
    int builds_ = 0;
};

/// A button styled with the accent colour, at least width × height, that runs `action` when clicked. The
/// action lives exactly as long as the button.
GtkWidget* accentButton(const std::string& title, int minWidth, int minHeight, std::function<void()> action);
/// Connects `action` to a button's "clicked" signal for the life of the button.
void onClicked(GtkWidget* button, std::function<void()> action);

}  // namespace corvane::gtkui
