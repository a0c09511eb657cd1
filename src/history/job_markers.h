#pragma once
// The job marker lines of an agent's output, as the history slices jobs by them: a line holding
// "pull: claimed" opens a job; "pull: finished", "job failed" or "job cancelled" ends it. A line
// holding a claim is a claim whatever else it holds; of several end markers, failed counts before
// cancelled before finished (as the counts of job_counts.h).

#include <string>
#include <string_view>

namespace reduri {

enum class Marker { none, claimed, finished, failed, cancelled };

Marker marker_of(std::string_view line);

// "finished", "failed" or "cancelled" for an end marker.
std::string_view result_text(Marker marker);

// The job's name as the claim line gives it: the first word after "pull: claimed" (at most 200
// bytes), or "" when the line names none.
std::string job_name(std::string_view claim_line);

}  // namespace reduri
