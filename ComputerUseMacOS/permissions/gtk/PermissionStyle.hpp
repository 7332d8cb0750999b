#pragma once

#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "ComputerUseMacOSCore/permissions/PermissionKind.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionPalette.hpp"

namespace corvane::gtkui {

/// The appearance the toolkit's settings ask for: the theme's name and its dark preference.
std::optional<PermissionAppearance> currentAppearance();
/// The style sheet of both windows for a palette.
std::string permissionStyleSheet(const PermissionPalette& palette);
/// Installs the style sheet for the current appearance on the default screen (once); it follows later changes of
/// the appearance.
void installPermissionStyle();

/// The application's icon scaled proportionally into size × size; a text tile with `fallbackText` when the
/// file cannot be read.
GtkWidget* applicationIcon(const std::string& iconPath, int size, const char* fallbackText);
/// The application's icon as a pixbuf of size × size; null when the file cannot be read.
GdkPixbuf* applicationIconPixbuf(const std::string& iconPath, int size);

/// The symbol of a permission card (an accessibility figure, a camera viewfinder) from the icon theme, tinted
/// with the accent colour; the permission title's first character when the theme has no such icon.
GtkWidget* permissionSymbol(PermissionKind kind, const std::string& description, int pointSize);
/// The close cross from the icon theme; a "×" label when the theme has none.
GtkWidget* closeSymbol(const std::string& description);

/// Adds a style class to a widget.
void addStyleClass(GtkWidget* widget, const char* styleClass);
/// A label with the given text and style classes, wrapping at word boundaries.
GtkWidget* wrappingLabel(const std::string& text, std::initializer_list<const char*> styleClasses);

}  // namespace corvane::gtkui
