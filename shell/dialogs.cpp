/*
 * Shows native GTK dialogs for the pages' dialog service and reports the user's choice through a
 * callback. An Open request goes to a native file chooser; Ask and Message requests go to a modal
 * message dialog whose type is taken from the level first and the kind second. Both paths use
 * connect_response to attach the callback and the request's kind to the dialog's "response"
 * signal, as heap data that the signal connection owns. Each response handler answers, then
 * releases its dialog, which ends the connection and frees that data.
 */
#include "shell/dialogs.hpp"

namespace lumivane::shell {

namespace {

// The response handler's data: owned by the signal connection and freed with it.
struct Pending {
  // The caller's callback, moved in; the response handler calls it with the answer.
  DialogAnswer done;
  // Lets the message dialog's handler tell Ask, which answers a boolean, from Message, which
  // answers null.
  DialogRequest::Kind kind;
};

// Destroy notifier for the connection: it re-adopts the raw pointer into a temporary unique_ptr,
// which deletes the Pending at the end of the statement.
void free_pending(gpointer p, GClosure*) { std::unique_ptr<Pending>(static_cast<Pending*>(p)); }

void connect_response(gpointer dialog, GCallback handler, DialogAnswer done, DialogRequest::Kind kind) {
  // The raw pointer is released into the signal connection, which frees it through free_pending;
  // nothing here deletes it.
  auto* pending = std::make_unique<Pending>(Pending{std::move(done), kind}).release();
  g_signal_connect_data(dialog, "response", handler, pending, &free_pending, GConnectFlags(0));
}

void show_file_chooser(const DialogRequest& request, GtkWindow* parent, DialogAnswer done) {
  // An empty title falls back to "Open".
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(request.title.empty() ? "Open" : request.title.c_str(),
                                                              parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.multiple);
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Each extension is put after "*.", so "png" becomes the pattern "*.png".
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // The chooser holds its own reference until it answers; the handler drops it.
  connect_response(chooser, G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer p) {
                     auto* waiting = static_cast<Pending*>(p);
                     // Cancel, closing the chooser, or any response other than accept answers null
                     // rather than an empty list.
                     if (response != GTK_RESPONSE_ACCEPT) {
                       waiting->done(null_value());
                     } else {
                       ojson paths = ojson::array();
                       // The list and its strings are newly allocated; they are freed together
                       // just below.
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       for (GSList* it = files; it; it = it->next) {
                         paths.push_back(std::string(static_cast<char*>(it->data)));
                       }
                       g_slist_free_full(files, g_free);
                       waiting->done(paths);
                     }
                     g_object_unref(dialog);
                   }),
                   std::move(done), request.kind);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void show_dialog(const DialogRequest& request, GtkWindow* parent, const std::string& default_title, DialogAnswer done) {
  if (request.kind == DialogRequest::Kind::Open) {
    show_file_chooser(request, parent, std::move(done));
    return;
  }
  // The level wins over the kind: an Ask with level "error" shows the error icon but keeps its
  // Yes/No buttons.
  GtkMessageType type = request.level == "warning"                 ? GTK_MESSAGE_WARNING
                        : request.level == "error"                 ? GTK_MESSAGE_ERROR
                        : request.kind == DialogRequest::Kind::Ask ? GTK_MESSAGE_QUESTION
                                                                   : GTK_MESSAGE_INFO;
  // The message is passed as the argument to "%s", so percent signs in it are shown as text and
  // not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      request.kind == DialogRequest::Kind::Ask ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.empty() ? default_title.c_str() : request.title.c_str());
  connect_response(dialog, G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     auto* waiting = static_cast<Pending*>(p);
                     if (waiting->kind == DialogRequest::Kind::Ask) {
                       // Only the Yes button counts as true; No, Escape or closing the window
                       // gives some other response and so false.
                       waiting->done(ojson(response == GTK_RESPONSE_YES));
                     } else {
                       waiting->done(null_value());
                     }
                     // Destroying the dialog ends the signal connection, which frees the Pending
                     // through free_pending.
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   std::move(done), request.kind);
  gtk_widget_show(dialog);
}

}  // namespace lumivane::shell
