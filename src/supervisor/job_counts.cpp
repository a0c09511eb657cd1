/*
 * Sorts output lines by the marker text they contain and keeps running totals, plus a ring of time
 * slots for finished and failed jobs. No timer expires old slots: a stale one is reset at the next
 * write to its place, and reading leaves it out by comparing indexes.
 */
#include "supervisor/job_counts.h"

namespace reduri {

namespace {

bool holds(std::string_view line, std::string_view marker) { return line.find(marker) != std::string_view::npos; }

// Slots twelve apart share a place: 100 and 112 both land on 4, so counting in 112 first wipes
// what 100 left there.
JobSlot& slot_at(JobCounts& counts, WallClock::time_point now) {
  std::int64_t index = job_slot_of(now);
  JobSlot& slot = counts.slots[static_cast<std::size_t>(index) % kJobSlots];
  if (slot.index != index) slot = JobSlot{.index = index};
  return slot;
}

}  // namespace

std::int64_t job_slot_of(WallClock::time_point at) {
  auto since_epoch = std::chrono::floor<std::chrono::minutes>(at.time_since_epoch());
  // A clock set before the epoch counts in slot 0, since callers cast the index to unsigned.
  return std::max<std::int64_t>(0, since_epoch / kJobSlot);
}

JobMarker job_marker(std::string_view line) {
  if (holds(line, "pull: claimed")) return JobMarker::claimed;
  if (holds(line, "job failed")) return JobMarker::failed;
  if (holds(line, "job cancelled")) return JobMarker::cancelled;
  if (holds(line, "pull: finished")) return JobMarker::finished;
  return JobMarker::none;
}

void count_marker(JobCounts& counts, JobMarker marker, WallClock::time_point now) {
  switch (marker) {
    case JobMarker::none: return;
    case JobMarker::claimed: ++counts.claimed; break;
    case JobMarker::failed:
      ++counts.failed;
      ++slot_at(counts, now).failed;
      break;
    case JobMarker::cancelled: ++counts.cancelled; break;
    case JobMarker::finished:
      ++counts.finished;
      ++slot_at(counts, now).finished;
      break;
  }
  counts.last_marker_at = now;
}

std::array<JobSlot, kJobSlots> last_hour(const JobCounts& counts, WallClock::time_point now) {
  std::array<JobSlot, kJobSlots> hour{};
  std::int64_t first = job_slot_of(now) - static_cast<std::int64_t>(kJobSlots) + 1;
  for (std::size_t i = 0; i < kJobSlots; ++i) {
    std::int64_t index = first + static_cast<std::int64_t>(i);
    hour[i] = JobSlot{.index = index};
    // Close to the epoch the hour reaches below slot 0, where no ring place exists.
    if (index < 0) continue;
    const JobSlot& kept = counts.slots[static_cast<std::size_t>(index) % kJobSlots];
    if (kept.index == index) hour[i] = kept;
  }
  return hour;
}

}  // namespace reduri
