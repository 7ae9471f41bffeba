// An alert as a GTK message dialog over the file manager's active window,
// for Caja and Nemo (GTK 3) and Nautilus (GTK 4) alike: the includer brings its own
// GTK before this header, and names the one call that differs, how a closed
// dialog is destroyed.
#pragma once
#include <functional>

#include "hostproto/Messages.h"

namespace vokhost {

template <void (*Destroy)(GtkWidget*)>
GtkWidget* showAlertDialog(const hostproto::AlertDescription& alert, std::function<void()> dismissed) {
    GtkWindow* parent = nullptr;
    GApplication* app = g_application_get_default();
    if (app && GTK_IS_APPLICATION(app)) parent = gtk_application_get_active_window(GTK_APPLICATION(app));
    const GtkMessageType type = alert.style == hostproto::kAlertCritical  ? GTK_MESSAGE_ERROR
                                : alert.style == hostproto::kAlertWarning ? GTK_MESSAGE_WARNING
                                                                          : GTK_MESSAGE_INFO;
    GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s",
                                          alert.messageText.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", alert.informativeText.c_str());
    gtk_window_set_title(GTK_WINDOW(d), alert.messageText.c_str());
    int i = 0;
    for (const auto& b : alert.buttons) gtk_dialog_add_button(GTK_DIALOG(d), b.c_str(), i++);
    if (alert.buttons.empty()) gtk_dialog_add_button(GTK_DIALOG(d), "OK", 0);
    auto* done = new std::function<void()>(std::move(dismissed));
    g_signal_connect_data(
        d, "response", G_CALLBACK(+[](GtkDialog* dialog, int, gpointer p) {
            Destroy(GTK_WIDGET(dialog));
            (*static_cast<std::function<void()>*>(p))();
        }),
        done, [](gpointer p, GClosure*) { delete static_cast<std::function<void()>*>(p); }, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(d));
    return d;
}

#if !GTK_CHECK_VERSION(4, 0, 0)
// GTK 3 (Caja, Nemo) also gives the dialog the alert's icon as its window's.
inline void showGtk3AlertDialog(const hostproto::AlertDescription& alert, std::function<void()> dismissed) {
    GtkWidget* d = showAlertDialog<gtk_widget_destroy>(alert, std::move(dismissed));
    if (alert.icon && !alert.icon->path.empty())
        gtk_window_set_icon_from_file(GTK_WINDOW(d), alert.icon->path.c_str(), nullptr);
}
#endif

}  // namespace vokhost
