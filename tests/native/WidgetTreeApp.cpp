// A GTK program for the native desktop's tests: a window of generated widgets (as many as asked), a password
// entry and a text with characters outside the Basic Multilingual Plane, and optionally a second window that
// SIGUSR1 closes. Once its windows are on screen it writes "ready X Y WIDTH HEIGHT": the main window's frame
// on the screen as the toolkit sees it (including the window manager's decoration).

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

GtkWidget* secondWindow = nullptr;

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

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Widget Tree");
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    gtk_window_move(GTK_WINDOW(window), 100, 80);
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
    for (int i = 1; i <= widgets; ++i) {
        const std::string label = "Item " + std::to_string(i);
        GtkWidget* widget = i % 2 ? gtk_label_new(label.c_str()) : gtk_button_new_with_label(label.c_str());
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
    // The window manager places and decorates the window after it is mapped.
    g_timeout_add(700, reportFrame, window);
    gtk_main();
    return 0;
}
