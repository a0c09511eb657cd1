#pragma once
// "Start at login": an XDG autostart entry that launches the application hidden in the tray when
// the desktop session starts.
//
// Plain functions of the calling thread; the settings commands call them from a task.

#include <filesystem>
#include <string>

#include "core/result.h"

namespace reduri {

// {config home}/autostart/io.tarvel.runner-desktop.desktop
std::filesystem::path autostart_entry_path();

// The entry's text, launching `executable` with --hidden. Fails when the path is not UTF-8 text,
// which a desktop entry cannot hold.
Result<std::string> autostart_entry(const std::filesystem::path& executable);

// Writes the entry (replacing any earlier one) or removes it; removing a missing entry is no error.
Result<void> set_autostart(bool enabled, const std::filesystem::path& entry,
                           const std::filesystem::path& executable);

}  // namespace reduri
