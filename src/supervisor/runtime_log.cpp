#include "supervisor/runtime_log.h"

#include <algorithm>

namespace reduri {

namespace {

void note_marker(RuntimeLog& log, JobMarker marker, Clock::time_point now) {
  if (marker == JobMarker::claimed) {
    log.last_claim_at = now;
    log.busy = true;
  } else if (marker != JobMarker::none) {
    log.busy = false;
    log.saw_end_marker = true;
  }
}

// Marker lines are rare: one search through all the lines of a read spares most lines their own.
// A marker never spans two lines, so no marker in them all means no line holds one.
bool may_hold_marker(std::string_view lines) { return job_marker(lines) != JobMarker::none; }

// Keeps the lines of one read that the ring has room for (the last kLogLines at most), their
// texts copied once, together, into a text they share.
void keep(RuntimeLog& log, const LineBatch& lines, std::int64_t read_at_ms) {
  log.received += lines.size();
  std::size_t first = lines.size() > kLogLines ? lines.size() - kLogLines : 0;
  const char* from = lines[first].data();
  auto read = std::make_shared<const std::string>(from, lines.text().data() + lines.text().size());
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (log.lines.size() == kLogLines) log.lines.pop_front();
    std::string_view text(read->data() + (lines[i].data() - from), lines[i].size());
    log.lines.push_back(LogLine{.time_ms = read_at_ms, .text = text, .read = read});
  }
}

std::int64_t epoch_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// What a batch did to the ring: whether it was taken, and whether it held a job marker.
struct Kept {
  bool taken = false;
  bool marker = false;
};

Kept keep_in_ring(LogTable& table, const std::string& id, std::uint64_t token, const LineBatch& lines,
                  std::int64_t read_at_ms) {
  std::lock_guard lock(table.mutex);
  auto found = table.logs.find(id);
  if (found == table.logs.end() || found->second.writer_token != token || lines.empty()) return {};
  RuntimeLog& log = found->second;
  Clock::time_point now = Clock::now();
  log.last_line_at = now;
  JobCounts* jobs = may_hold_marker(lines.text()) ? &table.jobs[id] : nullptr;
  WallClock::time_point wall_now = jobs ? WallClock::now() : WallClock::time_point{};
  if (jobs) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      JobMarker marker = job_marker(lines[i]);
      note_marker(log, marker, now);
      count_marker(*jobs, marker, wall_now);
    }
  }
  keep(log, lines, read_at_ms);
  return {.taken = true, .marker = jobs != nullptr};
}

}  // namespace

bool log_push(LogTable& table, const std::string& id, std::uint64_t token, const LineBatch& lines) {
  std::int64_t read_at_ms = epoch_ms();
  Kept kept = keep_in_ring(table, id, token, lines, read_at_ms);
  if (kept.taken && table.sink) table.sink->take(id, token, read_at_ms, lines);
  return kept.marker;
}

void log_run_ended(const LogTable& table, const std::string& id, std::uint64_t token) {
  if (table.sink) table.sink->run_ended(id, token);
}

LogSince log_since(const RuntimeLog& log, std::uint64_t after) {
  LogSince since;
  since.next = log.received;
  since.log = log.started_by;
  if (after >= log.received) return since;
  std::uint64_t first_held = log.received - log.lines.size();  // lines up to this one are gone
  std::uint64_t from = std::max(after, first_held);
  since.dropped = from - after;
  since.lines.assign(log.lines.begin() + static_cast<std::ptrdiff_t>(from - first_held), log.lines.end());
  return since;
}

std::string_view activity(const RuntimeLog& log, Clock::time_point now,
                          std::chrono::milliseconds window) {
  if (!log.last_claim_at) return "idle";
  if (log.saw_end_marker) return log.busy ? "executing" : "idle";
  if (!log.last_line_at) return "idle";
  auto quiet = *log.last_line_at > now ? Clock::duration::zero() : now - *log.last_line_at;
  return quiet < window ? "executing" : "idle";
}

std::optional<Clock::time_point> silence_turns_idle_at(const RuntimeLog& log, std::chrono::milliseconds window) {
  if (!log.last_claim_at || log.saw_end_marker || !log.last_line_at) return std::nullopt;
  return *log.last_line_at + window;
}

}  // namespace reduri
