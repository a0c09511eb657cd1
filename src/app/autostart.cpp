/*
 * Builds the text of a desktop entry that starts the application at login, and writes or removes
 * the file that holds it. The executable's path passes through two layers of escaping on its way
 * into the Exec line. Turning the switch on replaces the whole file, and nothing is written when
 * the text cannot be built.
 */
#include "app/autostart.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "app/config_home.h"
#include "core/product.h"
#include "app/durable_file.h"
#include "os/os_error.h"
#include "core/text.h"

namespace reduri {

namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// One argument of an Exec key: quoted when it holds a reserved character, "%" doubled so that it
// is not read as a field code.
std::string exec_argument(std::string_view argument) {
  // The percent sign is not among the reserved characters, so it is doubled without bringing on
  // quotes: "/opt/50%" becomes "/opt/50%%".
  bool quote = argument.find_first_of(kReserved) != std::string_view::npos;
  std::string out = quote ? "\"" : "";
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  if (quote) out += '"';
  return out;
}

// A desktop entry's string value: backslashes and control characters written as escapes.
std::string entry_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::filesystem::path autostart_entry_path() {
  return config_home() / "autostart" / (std::string(kApplicationId) + ".desktop");
}

std::filesystem::path installed_executable(const std::filesystem::path& exe_link) {
  constexpr std::string_view kDeleted = " (deleted)";
  // This form of read_symlink throws when the link cannot be read, so such a failure does not come
  // back as a Result.
  std::string path = std::filesystem::read_symlink(exe_link).native();
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

Result<std::string> autostart_entry(const std::filesystem::path& executable) {
  if (!is_valid_utf8(executable.native())) {
    return fail(fmt::format("cannot start at login: the application's path {} is not UTF-8 text",
                            to_valid_utf8(executable.native())));
  }
  // The order of the two escapes matters: a reader undoes the string value's escapes first and the
  // argument's quoting second. The path /opt/a $b becomes "/opt/a \$b" with its quotes, then
  // "/opt/a \\$b" in the file.
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Comment=Run the Tarvel board agent on this machine, under supervision\n"
      "Exec={} --hidden\n"
      "Icon={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      kProductName, entry_value(exec_argument(executable.native())), kApplicationId);
}

Result<void> set_autostart(bool enabled, const std::filesystem::path& entry,
                           const std::filesystem::path& executable) {
  if (enabled) return autostart_entry(executable).and_then([&](const std::string& text) {
    return replace_durably(entry, text);
  });
  // ENOENT means that the entry is already gone, which is the state asked for, so switching off
  // twice succeeds.
  if (std::remove(entry.c_str()) != 0 && errno != ENOENT) {
    return fail(fmt::format("cannot remove {}: {}", entry.string(), os_error_text(errno)));
  }
  return {};
}

}  // namespace reduri
