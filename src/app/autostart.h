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

// The path the running program was installed at, read from `exe_link` (/proc/self/exe). After a
// package upgrade has replaced the file the link reads "{path} (deleted)"; the path is still where
// the program is, so an entry that launches it survives the upgrade.
std::filesystem::path installed_executable(const std::filesystem::path& exe_link = "/proc/self/exe");

// The entry's text, launching `executable` with --hidden. Fails when the path is not UTF-8 text,
// which a desktop entry cannot hold.
Result<std::string> autostart_entry(const std::filesystem::path& executable);

// Writes the entry (replacing any earlier one) or removes it; removing a missing entry is no error.
Result<void> set_autostart(bool enabled, const std::filesystem::path& entry,
                           const std::filesystem::path& executable);

}  // namespace reduri
