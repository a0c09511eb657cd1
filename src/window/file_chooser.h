#pragma once
// Asks the user for a folder, or for the file to save to, with the desktop's own chooser (the
// desktop portal where there is one), modal to `parent`.
//
// Main thread only. `answer` is called once on the main thread, with the chosen path or
// std::nullopt when the user cancels. The chooser owns itself until it answers.

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "core/result.h"
#include "core/strict_json.h"

namespace reduri {

using ChooserAnswer = std::function<void(std::optional<std::string>)>;

void choose_folder(GtkWindow* parent, const std::string& title, ChooserAnswer answer);

// What the page is answered for the folder chosen: its path, null when the user cancelled, or a
// refusal for a name that is not UTF-8, which the page could only show and store mangled (and
// the stored path would name another folder).
Result<Json> folder_answer(const std::optional<std::string>& path);

// Opens in the user's home folder with `suggested_name` filled in, and asks before an existing
// file is replaced.
void choose_save_path(GtkWindow* parent, const std::string& title, const std::string& suggested_name,
                      ChooserAnswer answer);

}  // namespace reduri
