#pragma once
// Asks the user for a folder with the desktop's own chooser (the desktop portal where there is
// one), modal to `parent`.
//
// Main thread only. `answer` is called once on the main thread, with the chosen folder's path or
// std::nullopt when the user cancels. The dialog owns itself until it answers.

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

namespace reduri {

using FolderAnswer = std::function<void(std::optional<std::string>)>;

void choose_folder(GtkWindow* parent, const std::string& title, FolderAnswer answer);

}  // namespace reduri
