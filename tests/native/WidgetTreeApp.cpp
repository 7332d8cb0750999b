// A GTK program for the native desktop's tests: a window of generated widgets (as many as asked), a password
// entry and a text with characters outside the Basic Multilingual Plane, an entry and a check box that SIGUSR2
// changes (writing "changed"; it also hides the text of the entry "Revealed" and makes the label "Item 1" a
// heading, two changes of role; and puts a label "Swapped in" in the place of the button "Item 2", a change of
// children that leaves their number as it was; a second SIGUSR2 moves the button "Item 4" after the label
// "Item 5", a reorder that the toolkit does not announce, and writes "changed" once the box is laid out anew),
// and optionally a second window that SIGUSR1 closes and a main window that takes no focus (--no-focus 1). With --tripwire 1, a label in the middle of the generated widgets stops the whole
// program (SIGSTOP) when its name is next read after SIGUSR2: an application that stops answering in the middle
// of a walk. Once its windows are on screen it writes "ready X Y WIDTH HEIGHT": the main window's frame on the
// screen as the toolkit sees it (including the window manager's decoration).

#include <glib-unix.h>
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

GtkWidget* secondWindow = nullptr;
GtkWidget* typed = nullptr;
GtkWidget* toggle = nullptr;
GtkWidget* revealed = nullptr;
GtkWidget* firstItem = nullptr;
GtkWidget* secondItem = nullptr;
GtkWidget* fourthItem = nullptr;
bool tripwireArmed = false;

// The tripwire: a label whose accessible stops the process when its name is read while armed.
using TripwireAccessible = GtkLabelAccessible;
using TripwireAccessibleClass = GtkLabelAccessibleClass;
G_DEFINE_TYPE(TripwireAccessible, tripwire_accessible, GTK_TYPE_LABEL_ACCESSIBLE)
const gchar* (*labelName)(AtkObject*) = nullptr;
const gchar* tripwireName(AtkObject* object) {
    if (tripwireArmed) {
        tripwireArmed = false;  // once: the program answers again after SIGCONT
        raise(SIGSTOP);
    }
    return labelName(object);
}
void tripwire_accessible_class_init(TripwireAccessibleClass* type) {
    AtkObjectClass* atk = ATK_OBJECT_CLASS(type);
    labelName = atk->get_name;
    atk->get_name = tripwireName;
}
void tripwire_accessible_init(TripwireAccessible*) {}

using Tripwire = GtkLabel;
using TripwireClass = GtkLabelClass;
G_DEFINE_TYPE(Tripwire, tripwire, GTK_TYPE_LABEL)
void tripwire_class_init(TripwireClass* type) {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(type), tripwire_accessible_get_type());
}
void tripwire_init(Tripwire*) {}

void reportChanged() {
    std::printf("changed\n");
    std::fflush(stdout);
}

void reportChangedOnceLaidOut(GtkWidget* widget, GdkRectangle*, gpointer) {
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(reportChangedOnceLaidOut), nullptr);
    reportChanged();
}

gboolean change(gpointer) {
    if (!secondItem && fourthItem) {
        GtkWidget* box = gtk_widget_get_parent(fourthItem);
        int position = 0;
        gtk_container_child_get(GTK_CONTAINER(box), fourthItem, "position", &position, nullptr);
        gtk_box_reorder_child(GTK_BOX(box), fourthItem, position + 1);
        // The new order is on the screen once the box has laid its children out again.
        g_signal_connect(fourthItem, "size-allocate", G_CALLBACK(reportChangedOnceLaidOut), nullptr);
        fourthItem = nullptr;
        return G_SOURCE_CONTINUE;
    }
    gtk_entry_set_text(GTK_ENTRY(typed), "after the change");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)));
    gtk_entry_set_visibility(GTK_ENTRY(revealed), FALSE);  // its role becomes password text
    atk_object_set_role(gtk_widget_get_accessible(firstItem), ATK_ROLE_HEADING);
    if (secondItem) {
        GtkWidget* box = gtk_widget_get_parent(secondItem);
        int position = 0;
        gtk_container_child_get(GTK_CONTAINER(box), secondItem, "position", &position, nullptr);
        // Taken out but kept alive (as a program moving a widget elsewhere would): its accessible object still
        // answers, so only the announcement of the change tells that it left the box.
        g_object_ref(secondItem);
        gtk_container_remove(GTK_CONTAINER(box), secondItem);
        secondItem = nullptr;
        GtkWidget* swapped = gtk_label_new("Swapped in");
        gtk_box_pack_start(GTK_BOX(box), swapped, FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(box), swapped, position);
        gtk_widget_show(swapped);
    }
    tripwireArmed = true;
    reportChanged();
    return G_SOURCE_CONTINUE;
}

gboolean closeSecondWindow(gpointer) {
    if (secondWindow) gtk_widget_destroy(secondWindow);
    secondWindow = nullptr;
    std::printf("closed\n");
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}

gboolean reportFrame(gpointer window) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window)), &frame);
    std::printf("ready %d %d %d %d\n", frame.x, frame.y, frame.width, frame.height);
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

int option(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    g_set_prgname("corvane-widget-tree");
    gtk_init(nullptr, nullptr);
    const int widgets = option(argc, argv, "--widgets", 10);
    const bool second = option(argc, argv, "--second-window", 0) != 0;
    const bool tripwire = option(argc, argv, "--tripwire", 0) != 0;
    const bool noFocus = option(argc, argv, "--no-focus", 0) != 0;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Widget Tree");
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    gtk_window_move(GTK_WINDOW(window), 100, 80);
    gtk_window_set_accept_focus(GTK_WINDOW(window), !noFocus);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget* password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_entry_set_text(GTK_ENTRY(password), "hunter2-secret");
    atk_object_set_name(gtk_widget_get_accessible(password), "Password");
    gtk_box_pack_start(GTK_BOX(box), password, FALSE, FALSE, 0);
    GtkWidget* wide = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(wide), "\xF0\x9F\x98\x80\xF0\x9F\x98\x80 abc");
    atk_object_set_name(gtk_widget_get_accessible(wide), "Emoji");
    gtk_box_pack_start(GTK_BOX(box), wide, FALSE, FALSE, 0);
    typed = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(typed), "before the change");
    atk_object_set_name(gtk_widget_get_accessible(typed), "Typed");
    gtk_box_pack_start(GTK_BOX(box), typed, FALSE, FALSE, 0);
    toggle = gtk_check_button_new_with_label("Switch");
    gtk_box_pack_start(GTK_BOX(box), toggle, FALSE, FALSE, 0);
    revealed = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(revealed), "shown-then-hidden");
    atk_object_set_name(gtk_widget_get_accessible(revealed), "Revealed");
    gtk_box_pack_start(GTK_BOX(box), revealed, FALSE, FALSE, 0);
    for (int i = 1; i <= widgets; ++i) {
        if (tripwire && i == widgets / 2) {
            GtkWidget* wire = GTK_WIDGET(g_object_new(tripwire_get_type(), "label", "Tripwire", nullptr));
            gtk_box_pack_start(GTK_BOX(box), wire, FALSE, FALSE, 0);
        }
        const std::string label = "Item " + std::to_string(i);
        GtkWidget* widget = i % 2 ? gtk_label_new(label.c_str()) : gtk_button_new_with_label(label.c_str());
        if (i == 1) firstItem = widget;
        if (i == 2) secondItem = widget;
        if (i == 4) fourthItem = widget;
        gtk_box_pack_start(GTK_BOX(box), widget, FALSE, FALSE, 0);
    }
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scrolled), box);
    gtk_container_add(GTK_CONTAINER(window), scrolled);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(wide);

    if (second) {
        secondWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(secondWindow), "Second");
        gtk_window_set_default_size(GTK_WINDOW(secondWindow), 300, 200);
        gtk_window_move(GTK_WINDOW(secondWindow), 900, 500);
        gtk_container_add(GTK_CONTAINER(secondWindow), gtk_button_new_with_label("Close me"));
        gtk_widget_show_all(secondWindow);
        g_unix_signal_add(SIGUSR1, closeSecondWindow, nullptr);
    }
    g_unix_signal_add(SIGUSR2, change, nullptr);
    // The window manager places and decorates the window after it is mapped.
    g_timeout_add(700, reportFrame, window);
    gtk_main();
    return 0;
}
