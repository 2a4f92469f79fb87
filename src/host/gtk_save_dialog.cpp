/*
 * Asks for a save path without blocking the caller: the chooser is built on the UI thread, and its
 * response handler frees the request's state and passes on the result.
 */
#include "host/gtk_save_dialog.h"

#include "host/ui_thread.h"
#include "host/view_text.h"

namespace ornave::host {
namespace {

struct Pending {
  std::function<void(Result<std::optional<std::string>>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // Stays empty on any response but accept, or when the choice has no local path; the callback
  // gets that as a success without a value.
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = name;
      g_free(name);
    }
  }
  // Moved out before the delete, so the callback can run last, with the record already freed.
  auto done = std::move(pending->done);
  delete pending;
  g_object_unref(dialog);
  done(std::move(path));
}

}  // namespace

void GtkSaveDialog::ask(std::string suggested_name, std::function<void(Result<std::optional<std::string>>)> done) {
  post_to_ui([this, name = std::move(suggested_name), done = std::move(done)]() mutable {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, parent_ ? parent_() : nullptr,
                                                               GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, view_text(std::move(name)).c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // The record and the dialog's creation reference both last until on_response releases them.
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

}  // namespace ornave::host
