/*
 * Turns JSON answers into aligned, optionally coloured text and into reshaped JSON. Text fields
 * are mostly read through text_of, which makes a missing or null member an empty string. Profiles
 * are joined to their statuses by id through status_of, where null means the runtime has no entry;
 * the table, the joined list and the single status each handle that null in their own way.
 */
#include "cli/terminal_text.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace reduri {

namespace {

// Folds byte by byte, so a letter that UTF-8 spells in several bytes is not matched across cases
// as a letter. The lambda takes unsigned char because std::tolower is undefined for negative
// values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A string comes back without its JSON quotes, anything else as its JSON text: a pid of 42 gives
// "42".
std::string text_of(const Json& value, const char* key) {
  auto found = value.find(key);
  if (found == value.end() || found->is_null()) return "";
  return found->is_string() ? found->get<std::string>() : found->dump();
}

std::string candidates(const std::vector<const Json*>& profiles) {
  std::string out;
  for (const Json* profile : profiles) {
    out += fmt::format("{}{} ({})", out.empty() ? "" : ", ", text_of(*profile, "name"), text_of(*profile, "id"));
  }
  return out;
}

// The first entry with this id wins. The result is a copy, and null when there is none, so callers
// test is_null() before reading fields.
Json status_of(const Json& statuses, const std::string& id) {
  for (const auto& status : statuses) {
    if (text_of(status, "id") == id) return status;
  }
  return nullptr;
}

// By the state's kind (runtime_status's "kind").
const char* colour_of(std::string_view kind) {
  if (kind == "running") return "\x1b[32m";
  if (kind == "errored") return "\x1b[31m";
  if (kind == "restarting") return "\x1b[33m";
  // Dim, for "stopped" and for any kind not named above.
  return "\x1b[2m";
}

// Width in characters as a terminal shows them: UTF-8 continuation bytes take no column.
std::size_t columns(std::string_view text) {
  return std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

}  // namespace

Result<Json> find_runtime(const Json& profiles, std::string_view wanted) {
  std::vector<const Json*> exact, folded;
  for (const auto& profile : profiles) {
    // An id match returns at once, even when earlier profiles already matched by name.
    if (text_of(profile, "id") == wanted) return profile;
    if (text_of(profile, "name") == wanted) exact.push_back(&profile);
    if (lower(text_of(profile, "name")) == lower(wanted)) folded.push_back(&profile);
  }
  // Each exact match is also in `folded`, so `folded` counts only when no name matches exactly.
  // With runtimes "Dev" and "dev", the word "dev" finds the second, while "DEV" matches both and
  // is reported as ambiguous.
  const auto& matches = exact.empty() ? folded : exact;
  if (matches.size() == 1) return *matches.front();
  if (matches.size() > 1) return fail(fmt::format("`{}` names several runtimes: {}", wanted, candidates(matches)));
  std::vector<const Json*> all;
  for (const auto& profile : profiles) all.push_back(&profile);
  if (all.empty()) return fail(fmt::format("no runtime `{}`: there are no runtimes", wanted));
  return fail(fmt::format("no runtime `{}`; the runtimes are: {}", wanted, candidates(all)));
}

std::string runtime_table(const Json& profiles, const Json& statuses, bool colour) {
  using Row = std::array<std::string, 7>;
  std::vector<Row> rows{{"NAME", "ID", "ENGINE", "STATE", "PID", "RESTARTS", "ACTIVITY"}};
  // Runs parallel to `rows`; the empty first entry stands for the header, so that kinds[r] belongs
  // to rows[r].
  std::vector<std::string> kinds{""};
  for (const auto& profile : profiles) {
    const Json status = status_of(statuses, text_of(profile, "id"));
    kinds.push_back(status.is_null() ? "stopped" : text_of(status, "kind"));
    rows.push_back({text_of(profile, "name"), text_of(profile, "id"), text_of(profile, "engine"),
                    status.is_null() ? "stopped" : text_of(status, "state"),
                    status.is_null() ? "" : text_of(status, "pid"),
                    status.is_null() ? "0" : text_of(status, "restarts"),
                    status.is_null() ? "" : text_of(status, "activity")});
  }
  // Widths are taken from the plain text of every row, header included, before any colour is
  // added.
  std::array<std::size_t, 7> widths{};
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], columns(row[i]));
  }
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::string line;
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      // Padding comes before colouring: escape sequences take no column on screen, but columns()
      // would count their characters and shift the cells after them. The subtraction cannot wrap,
      // since widths[i] is the maximum over this column.
      std::string cell = rows[r][i] + std::string(widths[i] - columns(rows[r][i]), ' ');
      if (colour && i == 3 && r > 0) cell = fmt::format("{}{}\x1b[0m", colour_of(kinds[r]), cell);
      line += (i ? "  " : "") + cell;
    }
    // Drops the padding of the last cells, such as an empty ACTIVITY.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  return out;
}

std::string check_lines(const Json& checks, bool colour) {
  std::string out;
  for (const auto& check : checks) {
    // A check without an "ok" member counts as failed, as it does in readiness_summary.
    const bool ok = check.value("ok", false);
    const char* mark = ok ? "\u2713" : "\u2717";
    out += fmt::format("{}{}{} {} \u2014 {}\n", colour ? (ok ? "\x1b[32m" : "\x1b[31m") : "", mark, colour ? "\x1b[0m" : "",
                       text_of(check, "label"), text_of(check, "detail"));
  }
  return out;
}

// The payload's credential is not copied into the profile, so a caller that needs it must take it
// from the payload.
Json runtime_from_code(const Json& payload, const std::string& id) {
  const std::string runtime_id = text_of(payload, "runtime_id");
  std::size_t end = 0;
  // Counts characters but advances by bytes, stopping at the first byte of the seventh character.
  // For "abcdefgh" it stops at `g` with end = 6; a multi-byte sixth character keeps all its bytes,
  // so the name is never cut inside one. A shorter id is used whole.
  for (std::size_t chars = 0; end < runtime_id.size() && chars <= 6; ++end) {
    if ((static_cast<unsigned char>(runtime_id[end]) & 0xC0) != 0x80 && ++chars > 6) break;
  }
  const std::string engine = text_of(payload, "engine");
  return Json{{"id", id},
              {"name", "Runtime " + runtime_id.substr(0, end)},
              {"base_url", text_of(payload, "base_url")},
              {"runtime_id", runtime_id},
              {"engine", engine.empty() ? "claude" : engine}};
}

// Divisions round down, so 119 seconds is "1 min ago" and 47 hours "1 day ago". A negative age, as
// after a clock change, falls under "just now".
std::string relative_time(std::chrono::seconds ago) {
  const auto s = ago.count();
  if (s < 5) return "just now";
  if (s < 60) return fmt::format("{} s ago", s);
  if (s < 3600) return fmt::format("{} min ago", s / 60);
  if (s < 86400) return fmt::format("{} h ago", s / 3600);
  const auto days = s / 86400;
  return fmt::format("{} day{} ago", days, days == 1 ? "" : "s");
}

// Passes are the total less the failures, so 4 checks with 1 failure read "3 of 4 pass" followed
// by that one line. With no failures the summary stands alone.
std::string readiness_summary(const Json& checks, std::chrono::seconds ago, bool colour) {
  Json failed = Json::array();
  for (const auto& check : checks) {
    if (!check.value("ok", false)) failed.push_back(check);
  }
  return fmt::format("readiness (checked {}): {} of {} pass\n", relative_time(ago), checks.size() - failed.size(),
                     checks.size()) +
         check_lines(failed, colour);
}

Json status_of_runtime(const Json& statuses, const std::string& id) {
  Json status = status_of(statuses, id);
  if (!status.is_null()) return status;
  // A runtime with no run yet: the shape of a run's status, with no limits in force.
  return Json{{"id", id},
              {"state", "stopped"},
              {"kind", "stopped"},
              {"pid", nullptr},
              {"restarts", 0},
              {"activity", ""},
              {"stopping_after_job", false},
              {"limits", Json::object()},
              {"limits_not_applied", Json::array()},
              {"confined", false},
              {"confinement_hint", nullptr}};
}

std::string confinement_lines(const Json& answer) {
  const bool on = answer.value("on", false);
  std::vector<std::string> folders = answer.value("also_writable", std::vector<std::string>{});
  std::string text = fmt::format("confinement: {}", on ? "confined" : "not confined");
  if (!folders.empty()) text += fmt::format(" (also writable: {})", fmt::join(folders, ", "));
  text += "\n";
  // A missing reason and a null one are treated alike. When confinement is on, a string reason
  // takes the place of the rights line, so exactly one of the two is printed.
  const Json reason = answer.value("reason", Json(nullptr));
  if (on && reason.is_string()) text += fmt::format("  {}\n", reason.get<std::string>());
  if (on && !reason.is_string()) text += fmt::format("  {}\n", answer.value("rights", ""));
  // Not tied to `on`: a hint is printed even for a runtime that is not confined.
  const Json hint = answer.value("hint", Json(nullptr));
  if (hint.is_string()) text += fmt::format("  {}\n", hint.get<std::string>());
  return text;
}

std::string limit_lines(const Json& answer) {
  // Kept in a named variable because items() refers to the object it is called on; calling it on
  // the temporary from value() could leave the loop with a dangling reference.
  const Json limits = answer.value("limits", Json::object());
  const Json not_applied = answer.value("not_applied", Json::array());
  std::vector<std::string> set;
  for (const auto& [name, value] : limits.items()) {
    // Strings are unwrapped first, since dump() would print "4G" with its quotes.
    set.push_back(fmt::format("{} {}", name, value.is_string() ? value.get<std::string>() : value.dump()));
  }
  std::string text = fmt::format("limits: {}\n", set.empty() ? std::string("none") : fmt::format("{}", fmt::join(set, ", ")));
  for (const auto& reason : not_applied) text += fmt::format("  {}\n", reason.get<std::string>());
  return text;
}

Json joined_runtimes(const Json& profiles, const Json& statuses) {
  Json joined = Json::array();
  // Each profile is copied, so the caller's list stays unchanged. The "status" member is set even
  // when it is null, so a reader can rely on the key.
  for (Json profile : profiles) {
    profile["status"] = status_of(statuses, text_of(profile, "id"));
    joined.push_back(std::move(profile));
  }
  return joined;
}

std::string escape_controls(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C1 controls are U+0080 to U+009F, which UTF-8 writes as 0xC2 and a second byte from 0x80 to
    // 0x9F. The bounds check keeps a 0xC2 at the end of the text from reading past it.
    const bool c1 = byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    // Newline and carriage return are escaped too, so text must be split into lines before it
    // comes here.
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      shown += fmt::format("\\x{:02x}", byte);
    } else if (c1) {
      // The increment consumes the second byte, which is also the code point: 0xC2 0x9B becomes
      // \x9b.
      shown += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[++i]));
    } else {
      shown += text[i];
    }
  }
  return shown;
}

}  // namespace reduri
