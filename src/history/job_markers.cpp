/*
 * Sorts lines of agent output by case-sensitive substring search, so a marker counts anywhere in a
 * line, and cuts the job's name out of a claim line; the functions keep no state between calls.
 */
#include "history/job_markers.h"

namespace reduri {

namespace {

constexpr std::string_view kClaim = "pull: claimed";

bool holds(std::string_view line, std::string_view marker) { return line.find(marker) != std::string_view::npos; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

Marker marker_of(std::string_view line) {
  if (holds(line, kClaim)) return Marker::claimed;
  if (holds(line, "job failed")) return Marker::failed;
  if (holds(line, "job cancelled")) return Marker::cancelled;
  if (holds(line, "pull: finished")) return Marker::finished;
  return Marker::none;
}

std::string_view result_text(Marker marker) {
  switch (marker) {
    case Marker::finished: return "finished";
    case Marker::failed: return "failed";
    case Marker::cancelled: return "cancelled";
    default: return "";
  }
}

std::string job_name(std::string_view claim_line) {
  auto at = claim_line.find(kClaim);
  if (at == std::string_view::npos) return {};
  std::string_view rest = claim_line.substr(at + kClaim.size());
  // For "pull: claimed job-4 now", rest is " job-4 now": begin stops at 1 and end at 6, giving
  // "job-4". When only white space follows the marker, both reach the end and the name is empty.
  std::size_t begin = 0;
  while (begin < rest.size() && is_space(rest[begin])) ++begin;
  std::size_t end = begin;
  while (end < rest.size() && !is_space(rest[end]) && end - begin < 200) ++end;
  return std::string(rest.substr(begin, end - begin));
}

}  // namespace reduri
