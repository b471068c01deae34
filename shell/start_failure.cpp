#include "shell/start_failure.hpp"

#include <gtk/gtk.h>

#include <cstdio>

#include "runtime/build_config.hpp"

namespace lumivane::shell {

namespace {

// The reason may name a folder to fix: it can be selected and copied.
void make_texts_selectable(GtkWidget* area) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* it = children; it; it = it->next) {
    if (GTK_IS_LABEL(it->data)) gtk_label_set_selectable(GTK_LABEL(it->data), TRUE);
  }
  g_list_free(children);
}

}  // namespace

bool report_start_failure(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  // Without a display (a terminal, a service) standard error is where the user looks.
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                             "%s could not start", build::kProductName);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", line.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), build::kProductName);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  make_texts_selectable(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog)));
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Let the window system see the dialog go before the process ends.
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

}  // namespace lumivane::shell
