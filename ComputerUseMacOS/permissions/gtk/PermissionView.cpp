/*
 * Fills a container with a header and, depending on the permission status, a spinner, a done
 * button or a card for each permission in the state. build() throws the previous content away,
 * creates the whole tree, adds it to the container and calls fitContent(), which shrinks the title
 * and then the spacing if the content is too tall. header() stores the widgets that this last step
 * adjusts, so it has to run first. Button actions are heap objects owned by their signal
 * connections.
 */
#include "ComputerUseMacOS/permissions/gtk/PermissionView.hpp"

#include <array>
#include <utility>

#include "ComputerUseMacOS/permissions/gtk/PermissionStyle.hpp"
#include "ComputerUseMacOSCore/permissions/PermissionViewState.hpp"

namespace corvane::gtkui {
namespace {

// A string_view need not end with a null byte, while GTK's label functions take C strings, so the
// views are copied.
std::string text(std::string_view view) { return std::string(view); }

/// The title's font sizes in pixels, tried in order until the content fits the window.
constexpr std::array titleFontSizes{22, 21, 20, 19, 18, 17, 16, 15};

void runAction(GtkButton*, gpointer action) { (*static_cast<std::function<void()>*>(action))(); }

void deleteAction(gpointer action, GClosure*) { delete static_cast<std::function<void()>*>(action); }

}  // namespace

// The connection owns the action and frees it through deleteAction when the button is destroyed.
// Whatever the action captures must stay valid until then.
void onClicked(GtkWidget* button, std::function<void()> action) {
    g_signal_connect_data(button, "clicked", G_CALLBACK(runAction), new std::function<void()>(std::move(action)),
                          deleteAction, GConnectFlags(0));
}

GtkWidget* accentButton(const std::string& title, int minWidth, int minHeight, std::function<void()> action) {
    GtkWidget* button = gtk_button_new_with_label(title.c_str());
    addStyleClass(button, "corvane-accent");
    // The request is a lower limit; a longer translated title can still widen the button.
    gtk_widget_set_size_request(button, minWidth, minHeight);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    onClicked(button, std::move(action));
    return button;
}

PermissionView::PermissionView(GtkWidget* container, CGSize contentSize, std::string iconPath,
                               const PermissionWindowCopy& copy, std::function<void(PermissionKind)> allow,
                               std::function<void()> close)
    : container_(container),
      contentSize_(contentSize),
      iconPath_(std::move(iconPath)),
      copy_(copy),
      allow_(std::move(allow)),
      close_(std::move(close)) {}

GtkWidget* PermissionView::header(const std::string& title, const std::string& subtitle) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_halign(box, GTK_ALIGN_FILL);
    GtkWidget* icon = applicationIcon(iconPath_, 58, "CU");
    gtk_widget_set_halign(icon, GTK_ALIGN_CENTER);
    GtkWidget* titleLabel = wrappingLabel(title, {"corvane-title"});
    gtk_widget_set_name(titleLabel, "title");
    // Kept for fitContent(), as is header_ below. Each build replaces both pointers, because the
    // old widgets are destroyed with the old content.
    title_ = titleLabel;
    gtk_label_set_justify(GTK_LABEL(titleLabel), GTK_JUSTIFY_CENTER);
    GtkWidget* subtitleLabel = wrappingLabel(subtitle, {"corvane-subtitle", "corvane-secondary"});
    gtk_widget_set_name(subtitleLabel, "subtitle");
    gtk_label_set_justify(GTK_LABEL(subtitleLabel), GTK_JUSTIFY_CENTER);
    // The limit of three lines works only together with wrapping and the ellipsize mode; text
    // beyond it ends in an ellipsis.
    gtk_label_set_lines(GTK_LABEL(subtitleLabel), 3);
    gtk_label_set_ellipsize(GTK_LABEL(subtitleLabel), PANGO_ELLIPSIZE_END);
    // The subtitle is 10 points narrower than the content.
    gtk_widget_set_margin_start(subtitleLabel, 5);
    gtk_widget_set_margin_end(subtitleLabel, 5);
    gtk_box_pack_start(GTK_BOX(box), icon, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), titleLabel, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), subtitleLabel, FALSE, FALSE, 0);
    header_ = box;
    return box;
}

// Every kind other than accessibility is built as the screenshots card. The short name goes into
// the widget names, so the parts of the two cards can be told apart, for example
// "allow-accessibility" and "allow-screenshots".
GtkWidget* PermissionView::card(PermissionKind kind) {
    const bool accessibility = kind == PermissionKind::accessibility;
    const char* name = accessibility ? "accessibility" : "screenshots";
    GtkWidget* frame = gtk_event_box_new();
    addStyleClass(frame, "corvane-card");
    gtk_widget_set_name(frame, (std::string("card-") + name).c_str());
    gtk_widget_set_size_request(frame, -1, 62);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(frame), row);

    // The accessibility symbol reuses the card's title as its description, while the screenshots
    // symbol has a text of its own.
    GtkWidget* symbol = permissionSymbol(kind, text(accessibility ? copy_.accessibilityTitle
                                                                  : copy_.screenRecordingDescription), 30);
    gtk_widget_set_name(symbol, (std::string("symbol-") + name).c_str());
    gtk_widget_set_size_request(symbol, 34, 34);
    gtk_widget_set_valign(symbol, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(symbol, 12);

    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(texts, 10);
    gtk_widget_set_margin_end(texts, 12);
    GtkWidget* title = wrappingLabel(text(accessibility ? copy_.accessibilityTitle : copy_.screenshotsTitle),
                                     {"corvane-card-title"});
    GtkWidget* detail = wrappingLabel(text(accessibility ? copy_.accessibilityDetail : copy_.screenshotsDetail),
                                      {"corvane-card-detail", "corvane-secondary"});
    for (GtkWidget* label : {title, detail}) {
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_box_pack_start(GTK_BOX(texts), label, FALSE, FALSE, 0);
    }
    gtk_widget_set_name(title, (std::string("card-title-") + name).c_str());
    gtk_widget_set_name(detail, (std::string("card-detail-") + name).c_str());

    // The action captures `this`, so the view must outlive the buttons it has built.
    GtkWidget* allow = accentButton(text(copy_.allowButton), 52, 30, [this, kind] { allow_(kind); });
    gtk_widget_set_name(allow, (std::string("allow-") + name).c_str());
    gtk_widget_set_margin_end(allow, 12);

    gtk_box_pack_start(GTK_BOX(row), symbol, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), texts, TRUE, TRUE, 0);
    // Packed from the end, the button stays at the right edge while the texts expand to fill the
    // space between it and the symbol.
    gtk_box_pack_end(GTK_BOX(row), allow, FALSE, FALSE, 0);
    return frame;
}

void PermissionView::build() {
    // Destroying the old box also takes it out of the container, so the container never holds two
    // contents.
    if (contentStack_) gtk_widget_destroy(contentStack_);
    ++builds_;
    const PermissionViewState state = PermissionViewState::forStatus(permissionStatus_, copy_);
    contentStack_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_widget_set_name(contentStack_, "content");
    gtk_widget_set_margin_start(contentStack_, 18);
    gtk_widget_set_margin_end(contentStack_, 18);
    gtk_widget_set_margin_top(contentStack_, 22);
    gtk_widget_set_margin_bottom(contentStack_, 20);
    // The content keeps to the top, and spare height is left below it.
    gtk_widget_set_valign(contentStack_, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(contentStack_), header(text(state.title), text(state.subtitle)), FALSE, FALSE, 0);
    switch (state.phase) {
    case PermissionViewState::Phase::checking: {
        GtkWidget* spinner = gtk_spinner_new();
        gtk_widget_set_name(spinner, "spinner");
        gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
        gtk_spinner_start(GTK_SPINNER(spinner));
        gtk_box_pack_start(GTK_BOX(contentStack_), spinner, FALSE, FALSE, 0);
        break;
    }
    case PermissionViewState::Phase::ready: {
        GtkWidget* done = accentButton(text(copy_.doneButton), 82, 32, [this] { close_(); });
        gtk_widget_set_name(done, "done");
        gtk_widget_set_halign(done, GTK_ALIGN_CENTER);
        gtk_box_pack_start(GTK_BOX(contentStack_), done, FALSE, FALSE, 0);
        break;
    }
    case PermissionViewState::Phase::missingPermissions:
        // The state decides which cards appear and in which order.
        for (PermissionKind kind : state.cards) gtk_box_pack_start(GTK_BOX(contentStack_), card(kind), FALSE, FALSE, 0);
        break;
    }
    gtk_container_add(GTK_CONTAINER(container_), contentStack_);
    // The widgets must be visible before they are measured: GTK leaves hidden children out of a
    // box's size, and fitContent() would get too small a height.
    gtk_widget_show_all(contentStack_);
    fitContent();
}

void PermissionView::fitContent() {
    // The window keeps its size, and two cards below a two-line title do not fit it: both titles wrap at 22
    // pixels. The title's font gives first, down to a size that still stands above the cards' 13-pixel titles,
    // which puts it on one line in both languages; then the spacing between the header's parts and the cards.
    // The measurement includes the content's margins.
    const int width = static_cast<int>(contentSize_.width), height = static_cast<int>(contentSize_.height);
    // Wrapped labels get taller as they get narrower, so the height is asked for at the window's
    // width.
    auto fits = [&] {
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_height_for_width(contentStack_, width, &minimum, &natural);
        return natural <= height;
    };
    // Each build starts again from 22, so a shorter title gets the large size back. The attribute
    // takes precedence over the font size in the style sheet.
    for (int size : titleFontSizes) {
        titleFontSize_ = size;
        PangoAttrList* attributes = pango_attr_list_new();
        // Pango counts in units of 1/PANGO_SCALE, which is 1024, so 22 pixels become 22528. The
        // list takes over the attribute, and the label keeps its own reference to the list.
        pango_attr_list_insert(attributes, pango_attr_size_new_absolute(size * PANGO_SCALE));
        gtk_label_set_attributes(GTK_LABEL(title_), attributes);
        pango_attr_list_unref(attributes);
        if (fits()) return;
    }
    // Reached only if the content is still too tall at 15 pixels. The header's two gaps shrink
    // from 6 to 4 and the gaps of the content from 10 to 6: with two cards this saves 2 × 2 + 2 ×
    // 4 = 12 pixels.
    gtk_box_set_spacing(GTK_BOX(header_), 4);
    gtk_box_set_spacing(GTK_BOX(contentStack_), 6);
}

}  // namespace corvane::gtkui
