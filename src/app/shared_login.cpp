/*
 * Looks up the runtime id in the shared agent file under the home folder and reports a failed
 * check when it differs from the profile's. The file is scanned line by line, not parsed as TOML,
 * so a key inside a table counts like any other. Whatever prevents the comparison gives no check
 * instead of an error.
 */
#include "app/shared_login.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/text.h"

namespace reduri {

namespace {

constexpr std::string_view kKey = "runtime_id";

std::optional<std::string> utf8_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return value;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Strips runs of either quote character from each end and does not ask that the two ends match.
std::string_view strip_quotes(std::string_view value) {
  auto is_quote = [](char c) { return c == '"' || c == '\''; };
  while (!value.empty() && is_quote(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_quote(value.back())) value.remove_suffix(1);
  return value;
}

// The non-empty value of a `runtime_id = …` line; none for every other line.
std::optional<std::string_view> line_value(std::string_view line) {
  line = trim(line);
  if (!line.starts_with(kKey)) return std::nullopt;
  line = trim(line.substr(kKey.size()));
  // Turns away longer keys that merely begin the same: for runtime_id_old = x the rest is _old =
  // x.
  if (!line.starts_with('=')) return std::nullopt;
  // Trimmed outside the quotes and again inside them: = " abc " gives abc, and = "" ends up empty,
  // so it counts as no value.
  std::string_view value = trim(strip_quotes(trim(line.substr(1))));
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> home_folder() {
  if (auto home = utf8_variable("HOME")) return home;
  return utf8_variable("USERPROFILE");
}

std::optional<std::string> shared_runtime_id(std::string_view toml) {
  while (!toml.empty()) {
    auto newline = toml.find('\n');
    std::string_view line = toml.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto value = line_value(line)) return std::string(*value);
    // The last line may have no newline; npos + 1 would wrap to 0, remove nothing and loop
    // forever.
    toml.remove_prefix(newline == std::string_view::npos ? toml.size() : newline + 1);
  }
  return std::nullopt;
}

std::optional<Check> shared_login_check(const Runtime& profile, const std::optional<std::string>& home) {
  if (!home) return std::nullopt;
  auto text = read_utf8_file(std::filesystem::path(*home) / ".tarvel" / "agent.toml");
  auto value = text ? shared_runtime_id(*text) : std::nullopt;
  // The file's value comes back trimmed, so the profile's id is trimmed too; otherwise blanks
  // around it would raise a false warning.
  if (!value || *value == trim(profile.runtime_id)) return std::nullopt;
  return Check{"Shared login file", false,
               fmt::format("~/.tarvel/agent.toml is set to runtime {}, not this one. An older tarvel-agent uses "
                           "that file instead of the app's per-runtime id — update it (`pipx upgrade "
                           "tarvel-agent`) or delete the file so this runtime's id is used.",
                           *value)};
}

}  // namespace reduri
