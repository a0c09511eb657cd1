/*
 * Answers history, search and logs --job from the stored history and shapes the result for a
 * terminal. answer_history_request reads the profiles to turn a RUNTIME word into an id, opens the
 * history, and lets ask() run the one query the verb needs. The result is then dumped as JSON or
 * passed to as_text. Remarks go to `err`, which keeps them out of a pipe. The steps run in order
 * within one call, and no state outlives it.
 */
#include "cli/history_verbs.h"

#include <time.h>

#include <array>

#include <fmt/format.h>

#include "app/store.h"
#include "cli/terminal_text.h"
#include "core/runtime_json.h"
#include "history/history_file.h"
#include "history/history_queries.h"

namespace reduri {

namespace {

// The most rows asked for by history and search; logs --job does not use it.
constexpr std::int64_t kShownRows = 1000;

std::string local_time(std::int64_t ms) {
  time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Drops what is too fine for the size: 59999 ms is `59s`, 125000 ms is `2m 05s`, and 3725000 ms is
// 3725 s, shown as `1h 02m` without its 5 seconds. A value that is not an integer, such as null,
// gives a dash.
std::string duration_text(const Json& ms) {
  if (!ms.is_number_integer()) return "-";
  std::int64_t seconds = ms.get<std::int64_t>() / 1000;
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m {:02}s", seconds / 60, seconds % 60);
  return fmt::format("{}h {:02}m", seconds / 3600, seconds / 60 % 60);
}

// A result that is not a string counts as still running. The key itself has to be present, since
// operator[] on a const Json cannot add it.
std::string result_of(const Json& job) { return job["result"].is_string() ? job["result"].get<std::string>() : "running"; }

// The id a RUNTIME word stands for.
std::string runtime_id(const Json& profiles, const std::string& word) {
  auto found = find_runtime(profiles, word);
  return found ? (*found)["id"].get<std::string>() : word;
}

std::optional<std::string> runtime_of(const CommandLine& line, const Json& profiles) {
  if (line.runtimes.empty()) return std::nullopt;
  return runtime_id(profiles, line.runtimes.front());
}

// Relies on the parser's rules: the default case dereferences both the runtime and line.job, so
// only `logs` with a RUNTIME and --job may reach it, which is what is_history_request lets
// through.
Result<Json> ask(const CommandLine& line, const Json& profiles, Db& db, std::chrono::system_clock::time_point now) {
  switch (line.verb) {
    case Verb::history: {
      JobQuery query{.id = runtime_of(line, profiles), .since = {}, .until = {}, .failed = line.failed,
                     .limit = kShownRows};
      if (line.since) {
        // Turns a span back from now into a point in time: at 10:00, `2h` gives 08:00, in
        // milliseconds since the epoch.
        auto since = std::chrono::duration_cast<std::chrono::milliseconds>((now - *line.since).time_since_epoch());
        query.since = since.count();
      }
      return history_jobs(db, query);
    }
    case Verb::search:
      return history_search(db, line.text, runtime_of(line, profiles), kShownRows);
    default:
      return history_job_lines(db, *runtime_of(line, profiles), *line.job);
  }
}

// A stored line of agent output as it is printed.
std::string agent_text(const Json& text, bool terminal) {
  // A reference, so the line is not copied just to be escaped; get_ref throws if the value is not
  // a string.
  const auto& kept = text.get_ref<const std::string&>();
  return terminal ? escape_controls(kept) : kept;
}

std::string search_lines(const Json& hits, bool terminal) {
  std::string text;
  for (const auto& hit : hits) {
    text += fmt::format("{}  {}  {}\n", local_time(hit["at"].get<std::int64_t>()), hit["id"].get<std::string>(),
                        agent_text(hit["text"], terminal));
  }
  return text;
}

// The status stays at its default 0 even when nothing was found: that is a remark in `err` and not
// a failure.
Answer as_text(const CommandLine& line, const Json& answer, bool terminal) {
  Answer shown;
  if (line.verb == Verb::history) {
    shown.out = jobs_table(answer);
    if (answer.empty()) shown.err = "no jobs kept\n";
  } else if (line.verb == Verb::search) {
    shown.out = search_lines(answer, terminal);
    if (answer.empty()) shown.err = "no kept line holds that\n";
  } else {
    for (const auto& kept : answer["lines"]) shown.out += agent_text(kept["text"], terminal) + "\n";
    const Json& job = answer["job"];
    // The job's summary goes to `err`, which leaves `out` with the agent's lines alone.
    shown.err = fmt::format("job {} ({}) on {}: {}, claimed {}\n", job["job"].get<std::int64_t>(),
                            job["name"].get<std::string>(), job["id"].get<std::string>(), result_of(job),
                            local_time(job["claimed_at"].get<std::int64_t>()));
    if (answer["dropped"].get<std::int64_t>() > 0) {
      shown.err += fmt::format("{} lines of this job were not kept (the history fell behind)\n",
                               answer["dropped"].get<std::int64_t>());
    }
    if (answer["more"].get<bool>()) shown.err += fmt::format("only the first {} lines are shown\n", kJobLinesLimit);
  }
  return shown;
}

}  // namespace

// The cells are made first, the header among them, because a column is as wide as its longest
// cell. With job 12045 the first column is 5 wide and `JOB` is padded to match.
std::string jobs_table(const Json& jobs) {
  std::vector<std::array<std::string, 6>> rows{{"JOB", "RUNTIME", "NAME", "CLAIMED", "DURATION", "RESULT"}};
  for (const auto& job : jobs) {
    rows.push_back({std::to_string(job["job"].get<std::int64_t>()), job["id"].get<std::string>(),
                    job["name"].get<std::string>(), local_time(job["claimed_at"].get<std::int64_t>()),
                    duration_text(job["duration_ms"]), result_of(job)});
  }
  std::array<std::size_t, 6> widths{};
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      // The last column is left unpadded, so a short result gets no trailing spaces.
      line += i + 1 < row.size() ? fmt::format("{:<{}}  ", row[i], widths[i]) : row[i];
    }
    text += line + "\n";
  }
  return text;
}

Answer answer_history_request(const CommandLine& line, const std::filesystem::path& store,
                              const std::filesystem::path& file, std::chrono::system_clock::time_point now,
                              bool terminal) {
  // Without the profiles every RUNTIME word is taken as an id: the history is still worth reading.
  std::string note;
  Json profiles = Json::array();
  if (auto runtimes = read_profiles(store); runtimes) {
    profiles = to_json(*runtimes);
  } else {
    note = fmt::format("vornako-reduri: cannot read the runtimes: {}\n", runtimes.error());
  }
  auto db = open_history_reader(file);
  // The note about unreadable profiles is put before the later error, so that both are seen.
  if (!db) return Answer{.status = 1, .out = {}, .err = note + fmt::format("vornako-reduri: {}\n", db.error())};
  auto answer = ask(line, profiles, *db, now);
  if (!answer) return Answer{.status = 1, .out = {}, .err = note + fmt::format("vornako-reduri: {}\n", answer.error())};
  if (line.json) {
    // The replace handler turns invalid UTF-8 in the kept text into U+FFFD; with the default
    // handler dump would throw on it.
    return Answer{.status = 0, .out = answer->dump(-1, ' ', false, Json::error_handler_t::replace) + "\n", .err = note};
  }
  auto shown = as_text(line, *answer, terminal);
  shown.err = note + shown.err;
  return shown;
}

}  // namespace reduri
