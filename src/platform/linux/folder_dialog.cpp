/*
 * Shows a native folder chooser without blocking and passes the result to a callback. The callback
 * is stored on the dialog object, so it lives exactly as long as the dialog, and the response
 * handler ends both by dropping the reference.
 */
#include "platform/linux/folder_dialog.h"

#include <memory>

namespace reduri {

namespace {

constexpr char kAnswerKey[] = "reduri-answer";

std::optional<std::string> chosen_path(GtkNativeDialog* dialog, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  g_autofree char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  // An accepted choice can still lack a local path; it is then answered like a cancel.
  if (path == nullptr) return std::nullopt;
  return std::string(path);
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer) {
  auto* answer = static_cast<FolderAnswer*>(g_object_get_data(G_OBJECT(dialog), kAnswerKey));
  (*answer)(chosen_path(dialog, response));
  g_object_unref(dialog);  // the reference taken when the dialog was created
}

}  // namespace

void choose_folder(GtkWindow* parent, const std::string& title, FolderAnswer answer) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto owned = std::make_unique<FolderAnswer>(std::move(answer));
  // From here the dialog owns the callback and deletes it when finalised, so on_response must call
  // it before the unref.
  g_object_set_data_full(G_OBJECT(dialog), kAnswerKey, owned.release(),
                         [](gpointer data) { delete static_cast<FolderAnswer*>(data); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace reduri
