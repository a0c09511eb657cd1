#pragma once
// What a runtime's agent did since the application started, counted from the marker lines of its
// output: jobs claimed, finished, failed and cancelled, when the last marker arrived, and the
// finished and failed jobs of each five-minute slot of the last hour.
//
// One JobCounts per runtime lives in the log table (runtime_log.h) beside its log, under the
// table's mutex. Unlike the log it survives a new start of the runtime; only forget drops it.
// Times are wall-clock times, as the page shows them.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace reduri {

using WallClock = std::chrono::system_clock;

inline constexpr std::chrono::minutes kJobSlot{5};
inline constexpr std::size_t kJobSlots = 12;  // one hour

struct JobSlot {
  std::int64_t index = -1;  // whole slots since the epoch; -1 for a slot never written
  std::uint32_t finished = 0;
  std::uint32_t failed = 0;
};

struct JobCounts {
  std::uint64_t claimed = 0;
  std::uint64_t finished = 0;
  std::uint64_t failed = 0;
  std::uint64_t cancelled = 0;
  std::optional<WallClock::time_point> last_marker_at;
  // Slot i % kJobSlots holds slot i while it is among the last kJobSlots written.
  std::array<JobSlot, kJobSlots> slots{};
};

// What a line of an agent's output says about its jobs: the one decision that both the activity
// (runtime_log.h) and the counts read. A line holding a claim is a claim, whatever else it holds;
// a line holding several end markers is one end, failed before cancelled before finished.
enum class JobMarker { none, claimed, failed, cancelled, finished };
JobMarker job_marker(std::string_view line);

// Counts `marker` (none counts nothing).
void count_marker(JobCounts& counts, JobMarker marker, WallClock::time_point now);
// Counts the line's marker, if it holds one.
inline void count_markers(JobCounts& counts, std::string_view line, WallClock::time_point now) {
  count_marker(counts, job_marker(line), now);
}

// The slot index of an instant.
std::int64_t job_slot_of(WallClock::time_point at);

// The last kJobSlots slots up to the one holding `now`, oldest first; slots without a marker are
// zero.
std::array<JobSlot, kJobSlots> last_hour(const JobCounts& counts, WallClock::time_point now);

}  // namespace reduri
