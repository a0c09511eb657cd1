#include "supervisor/runtime_log.h"

namespace reduri {

namespace {

bool ends_job(std::string_view line) {
  return line.find("pull: finished") != std::string_view::npos ||
         line.find("job failed") != std::string_view::npos ||
         line.find("job cancelled") != std::string_view::npos;
}

void note_markers(RuntimeLog& log, std::string_view line, Clock::time_point now) {
  if (line.find("pull: claimed") != std::string_view::npos) {
    log.last_claim_at = now;
    log.busy = true;
  } else if (ends_job(line)) {
    log.busy = false;
    log.saw_end_marker = true;
  }
}

}  // namespace

void log_push(LogTable& table, const std::string& id, std::uint64_t token,
              std::span<std::string> lines) {
  std::lock_guard lock(table.mutex);
  auto found = table.logs.find(id);
  if (found == table.logs.end() || found->second.writer_token != token) return;
  RuntimeLog& log = found->second;
  Clock::time_point now = Clock::now();
  for (std::string& line : lines) {
    log.last_line_at = now;
    note_markers(log, line, now);
    log.lines.push_back(std::move(line));
  }
  while (log.lines.size() > kLogLines) log.lines.pop_front();
}

std::string_view activity(const RuntimeLog& log, Clock::time_point now,
                          std::chrono::milliseconds window) {
  if (!log.last_claim_at) return "idle";
  if (log.saw_end_marker) return log.busy ? "executing" : "idle";
  if (!log.last_line_at) return "idle";
  auto quiet = *log.last_line_at > now ? Clock::duration::zero() : now - *log.last_line_at;
  return quiet < window ? "executing" : "idle";
}

}  // namespace reduri
