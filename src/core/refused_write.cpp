/*
 * Looks in a line of text for a refusal message and for the path it concerns, and words the advice
 * shown for it. A path counts when it lies outside the writable folders; a line without a refusal,
 * or whose paths are all writable, yields nothing.
 */
#include <algorithm>

#include <fmt/format.h>

#include "core/confinement.h"

namespace reduri {

namespace {

constexpr std::string_view kRefusals[] = {"Permission denied", "Invalid cross-device link"};
constexpr std::size_t kShownPathBytes = 240;

bool inside(std::string_view path, const WritableFolder& folder) {
  // The character after the folder must be '/': "/srv/a" covers "/srv/a/x" but not "/srv/ab". The
  // index is in range because an equal path has already matched. "/" ends in its own slash and
  // needs no such check.
  return path == folder.path || (path.starts_with(folder.path) && (folder.path == "/" || path[folder.path.size()] == '/'));
}

// The absolute paths in `text`: each starts with '/' after a quote, a space or the line's start
// and ends at a quote, a colon, a space or the end.
std::vector<std::string_view> paths_in(std::string_view text) {
  std::vector<std::string_view> paths;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool starts = text[i] == '/' && (i == 0 || std::string_view(" '\"`").find(text[i - 1]) != std::string_view::npos);
    if (!starts) continue;
    std::size_t end = text.find_first_of(" '\"`:", i);
    if (end == std::string_view::npos) end = text.size();
    paths.push_back(text.substr(i, end - i));
    // The loop's increment then passes the delimiter, which still counts as the character before a
    // path that follows it directly.
    i = end;
  }
  return paths;
}

std::string shown(std::string_view path) {
  std::string text;
  // The limit counts bytes before control characters are dropped.
  for (char c : path.substr(0, kShownPathBytes)) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) text += c;
  }
  return path.size() > kShownPathBytes ? text + "…" : text;
}

}  // namespace

std::optional<std::string> refused_write(std::string_view line, std::span<const WritableFolder> writable) {
  auto refusal = std::find_if(std::begin(kRefusals), std::end(kRefusals),
                              [&](std::string_view words) { return line.find(words) != std::string_view::npos; });
  if (refusal == std::end(kRefusals)) return std::nullopt;
  // Just the text before the refusal is searched, from its end: "cannot create '/etc/x':
  // Permission denied" gives /etc/x.
  auto paths = paths_in(line.substr(0, line.find(*refusal)));
  for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
    bool allowed = std::any_of(writable.begin(), writable.end(), [&](const auto& folder) { return inside(*path, folder); });
    if (!allowed) return shown(*path);
  }
  return std::nullopt;
}

std::string refused_write_hint(std::string_view path, std::string_view runtime_id) {
  return fmt::format("a write to {} was refused: this runtime is confined — if its agent needs that folder, add it "
                     "under Also writable in the runtime's editor (Advanced), or run `vornako-reduri confine {} --allow "
                     "FOLDER`",
                     path, runtime_id);
}

}  // namespace reduri
