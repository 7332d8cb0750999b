/*
 * Supplies the style sheet, icons and label helpers for the permission windows. One CSS provider
 * is installed on the default screen; its text is generated from a palette chosen by the GTK
 * settings and the GTK_THEME variable, and it is reloaded when a watched setting changes. Widgets
 * take part through style classes, so colours from the sheet change without rebuilding them. The
 * widget builders for icons put a text label in place of a picture that cannot be loaded.
 */
#include "ComputerUseMacOS/permissions/gtk/PermissionStyle.hpp"

#include <cmath>
#include <cstdio>

namespace corvane::gtkui {
namespace {

// One level serves all three channels. A white of 0.5 gives 127.5, which rounds to 128.
std::string rgba(const GreyColour& colour) {
    const int level = static_cast<int>(std::lround(colour.white * 255));
    char text[64];
    std::snprintf(text, sizeof text, "rgba(%d, %d, %d, %.2f)", level, level, level, colour.alpha);
    return text;
}

/// Looks an icon up by the first name the theme has; null when it has none.
GtkIconInfo* lookUpIcon(std::initializer_list<const char*> names, int size) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    for (const char* name : names) {
        // Forcing the size scales an icon that the theme only has in another size. The caller owns
        // the returned info and must release it.
        if (GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name, size, GTK_ICON_LOOKUP_FORCE_SIZE)) return info;
    }
    return nullptr;
}

// Null means either that no name was found or that the icon failed to load, so callers need a
// single fallback. The tint is drawn into the pixbuf; an image made here keeps its colour when the
// theme changes later.
GtkWidget* symbolicImage(std::initializer_list<const char*> names, int size, const GdkRGBA& tint) {
    GtkIconInfo* info = lookUpIcon(names, size);
    if (!info) return nullptr;
    GdkPixbuf* pixbuf = gtk_icon_info_load_symbolic(info, &tint, nullptr, nullptr, nullptr, nullptr, nullptr);
    g_object_unref(info);
    if (!pixbuf) return nullptr;
    GtkWidget* image = gtk_image_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    return image;
}

GdkRGBA accentColour() {
    // This value stays in place when the theme does not define the named colour, because the
    // lookup then leaves it untouched.
    GdkRGBA colour{0.21, 0.52, 0.89, 1.0};
    GtkWidget* probe = gtk_label_new("");
    GtkStyleContext* context = gtk_widget_get_style_context(probe);
    gtk_style_context_lookup_color(context, "theme_selected_bg_color", &colour);
    // A new widget starts with a floating reference. The probe never gets a parent, so that
    // reference is taken over here and then dropped, which destroys it.
    g_object_ref_sink(probe);
    g_object_unref(probe);
    return colour;
}

// Has the signature of a "notify" handler but uses only the provider, so installPermissionStyle()
// can call it directly for the first load. Loading replaces the provider's previous rules.
void loadPaletteForCurrentAppearance(GObject*, GParamSpec*, gpointer provider) {
    const std::string sheet = permissionStyleSheet(PermissionPalette::forAppearance(currentAppearance()));
    gtk_css_provider_load_from_data(GTK_CSS_PROVIDER(provider), sheet.c_str(), -1, nullptr);
}

/// The first character (UTF-8) of a text.
std::string firstCharacter(const std::string& text) {
    if (text.empty()) return "?";
    // The cut falls after the whole UTF-8 sequence, not after one byte: a leading "é" keeps its
    // two bytes.
    const char* next = g_utf8_next_char(text.c_str());
    return text.substr(0, static_cast<size_t>(next - text.c_str()));
}

}  // namespace

// Gives no value when there are no default settings, which happens without a display; the palette
// then has to cope with an absent appearance.
std::optional<PermissionAppearance> currentAppearance() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return std::nullopt;
    gchar* themeName = nullptr;
    gboolean preferDark = FALSE;
    g_object_get(settings, "gtk-theme-name", &themeName, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
    std::string theme = themeName ? themeName : "";
    g_free(themeName);
    // The environment's theme (with its variant after a colon) overrides the settings, as it does for the
    // toolkit's own colours; the palette must agree with the text colours they give.
    if (const char* forced = g_getenv("GTK_THEME"); forced && *forced) {
        // The forced theme also clears the dark preference, so its name alone decides:
        // Adwaita:dark is dark, while plain Adwaita is light even if the settings prefer dark.
        theme = forced;
        preferDark = FALSE;
    }
    // HighContrastInverse is listed by its full name because it is dark but carries neither
    // marker.
    const bool darkTheme = preferDark || theme.find("-dark") != std::string::npos ||
                           theme.find(":dark") != std::string::npos || theme == "HighContrastInverse";
    // Searching backwards from position 0 is a prefix test, so HighContrastInverse matches too and
    // ends up as highContrastDark.
    const bool highContrast = theme.rfind("HighContrast", 0) == 0;
    if (highContrast) return darkTheme ? PermissionAppearance::highContrastDark : PermissionAppearance::highContrastLight;
    return darkTheme ? PermissionAppearance::dark : PermissionAppearance::light;
}

// The palette supplies the backgrounds and borders; secondary text and accents use the theme's own
// named colours, so those follow the theme by themselves.
std::string permissionStyleSheet(const PermissionPalette& palette) {
    const std::string background = rgba(palette.background);
    return ".corvane-background { background-color: " + background + "; }\n"
           ".corvane-panel { background-color: " + background + "; border: 1px solid " + rgba(palette.border) +
           "; border-radius: 14px; }\n"
           ".corvane-card { background-color: " + rgba(palette.card) + "; border: 1px solid " +
           rgba(palette.border) + "; border-radius: 14px; }\n"
           ".corvane-tile { background-color: " + rgba(palette.card) + "; border: 1px solid " +
           rgba(palette.border) + "; border-radius: 12px; }\n"
           ".corvane-title { font-size: 22px; font-weight: bold; }\n"
           ".corvane-subtitle { font-size: 12px; }\n"
           ".corvane-secondary { color: alpha(@theme_fg_color, 0.55); }\n"
           ".corvane-card-title { font-size: 13px; font-weight: bold; }\n"
           ".corvane-card-detail { font-size: 11px; }\n"
           ".corvane-instruction { font-size: 12px; font-weight: 600; }\n"
           ".corvane-tile-name { font-size: 15px; font-weight: 600; }\n"
           ".corvane-icon-fallback { font-size: 13px; font-weight: bold; color: @theme_selected_bg_color; }\n"
           "button.corvane-accent { background-image: none; background-color: @theme_selected_bg_color; "
           "color: white; font-size: 13px; font-weight: 600; border-radius: 6px; padding: 0 10px; }\n"
           "button.corvane-close { padding: 0; min-width: 18px; min-height: 18px; border: none; "
           "background: none; box-shadow: none; }\n";
}

void installPermissionStyle() {
    // The pointer is also the guard against a second installation. The provider is never released,
    // since the two signal handlers below receive it as their data. The default screen must exist
    // by the first call.
    static GtkCssProvider* provider = nullptr;
    if (provider) return;
    provider = gtk_css_provider_new();
    loadPaletteForCurrentAppearance(nullptr, nullptr, provider);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The user may switch between light and dark while the windows are open; they follow.
    GtkSettings* settings = gtk_settings_get_default();
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(loadPaletteForCurrentAppearance), provider);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                     G_CALLBACK(loadPaletteForCurrentAppearance), provider);
}

void addStyleClass(GtkWidget* widget, const char* styleClass) {
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), styleClass);
}

GtkWidget* wrappingLabel(const std::string& text, std::initializer_list<const char*> styleClasses) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    // Lines break between words where possible and inside a word only when it does not fit on a
    // line by itself.
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    // A small natural width lets the label take the width its container gives and wrap there, instead of
    // widening the window to its one-line width.
    gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
    for (const char* styleClass : styleClasses) addStyleClass(label, styleClass);
    return label;
}

// The aspect ratio is kept, so one side may come out shorter: a 200 × 100 picture at size 64
// becomes 64 × 32. The caller owns the pixbuf.
GdkPixbuf* applicationIconPixbuf(const std::string& iconPath, int size) {
    return gdk_pixbuf_new_from_file_at_scale(iconPath.c_str(), size, size, TRUE, nullptr);
}

GtkWidget* applicationIcon(const std::string& iconPath, int size, const char* fallbackText) {
    GtkWidget* widget = nullptr;
    if (GdkPixbuf* pixbuf = applicationIconPixbuf(iconPath, size)) {
        widget = gtk_image_new_from_pixbuf(pixbuf);
        g_object_unref(pixbuf);
    } else {
        widget = gtk_label_new(fallbackText);
        addStyleClass(widget, "corvane-icon-fallback");
    }
    // Requested for the picture and the text alike, so the layout around the icon does not depend
    // on whether the file could be read.
    gtk_widget_set_size_request(widget, size, size);
    gtk_widget_set_name(widget, "app-icon");
    return widget;
}

// Themes differ in the names they use, so several are tried in order. The description has three
// uses: its first character as the fallback, the tooltip, and the name for screen readers.
GtkWidget* permissionSymbol(PermissionKind kind, const std::string& description, int pointSize) {
    const GdkRGBA accent = accentColour();
    GtkWidget* widget =
        kind == PermissionKind::accessibility
            ? symbolicImage({"preferences-desktop-accessibility-symbolic", "accessibility-symbolic"}, pointSize, accent)
            : symbolicImage({"camera-viewfinder-symbolic", "camera-photo-symbolic", "camera-web-symbolic"}, pointSize,
                            accent);
    if (!widget) {
        widget = gtk_label_new(firstCharacter(description).c_str());
        addStyleClass(widget, "corvane-icon-fallback");
    }
    gtk_widget_set_tooltip_text(widget, description.c_str());
    atk_object_set_name(gtk_widget_get_accessible(widget), description.c_str());
    return widget;
}

GtkWidget* closeSymbol(const std::string& description) {
    // A fixed grey, so the drawn cross does not change with the palette.
    GdkRGBA secondary{0.5, 0.5, 0.5, 1.0};
    GtkWidget* widget = symbolicImage({"window-close-symbolic"}, 12, secondary);
    if (!widget) widget = gtk_label_new("\u00d7");
    // Set for the picture and for the label, since neither a bare image nor a "×" tells a screen
    // reader what the symbol means.
    atk_object_set_name(gtk_widget_get_accessible(widget), description.c_str());
    return widget;
}

}  // namespace corvane::gtkui
