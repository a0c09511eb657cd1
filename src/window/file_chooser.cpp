/*
 * Runs GTK's native chooser without blocking and hands the result to a callback. Both choosers
 * build a dialog and pass it to show, which attaches the callback to the dialog as object data;
 * on_response later fetches it, calls it with the path and drops the dialog. folder_answer is a
 * separate step that turns a path into the page's answer.
 */
#include "window/file_chooser.h"

#include <memory>

#include <fmt/format.h>

namespace reduri {

namespace {

constexpr char kAnswerKey[] = "reduri-answer";

std::optional<std::string> chosen_path(GtkNativeDialog* dialog, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  g_autofree char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  // GTK gives null when the choice has no local path; the caller then sees the same as a cancel.
  if (path == nullptr) return std::nullopt;
  return std::string(path);
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer) {
  auto* answer = static_cast<ChooserAnswer*>(g_object_get_data(G_OBJECT(dialog), kAnswerKey));
  (*answer)(chosen_path(dialog, response));
  // Has to come last: finalising the dialog also deletes the ChooserAnswer that was just called.
  g_object_unref(dialog);  // the reference taken when the dialog was created
}

// Shows the chooser; it keeps `answer` and frees it, with itself, once it answered.
void show(GtkFileChooserNative* dialog, ChooserAnswer answer) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto owned = std::make_unique<ChooserAnswer>(std::move(answer));
  g_object_set_data_full(G_OBJECT(dialog), kAnswerKey, owned.release(),
                         [](gpointer data) { delete static_cast<ChooserAnswer*>(data); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void choose_folder(GtkWindow* parent, const std::string& title, ChooserAnswer answer) {
  show(gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr),
       std::move(answer));
}

Result<Json> folder_answer(const std::optional<std::string>& path) {
  if (!path) return Json(nullptr);
  if (g_utf8_validate(path->data(), static_cast<gssize>(path->size()), nullptr)) return Json(*path);
  g_autofree char* shown = g_filename_display_name(path->c_str());
  return fail(fmt::format("the folder \"{}\" cannot be used: its name is not valid UTF-8; rename it or choose another "
                          "folder", shown));
}

void choose_save_path(GtkWindow* parent, const std::string& title, const std::string& suggested_name,
                      ChooserAnswer answer) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  show(dialog, std::move(answer));
}

}  // namespace reduri
