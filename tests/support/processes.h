#pragma once
// What is left of the runs of this test program, read from /proc: processes that carry a run's
// marker or a variable, and children of ours that nobody reaped.

#include <signal.h>
#include <unistd.h>

#include <string>

#include "os/proc_tree.h"
#include "supervisor/process_tracking.h"

namespace reduri::test {

inline bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

// The value of REDURI_RUN that the processes of this test program's runs carry start with this.
inline std::string our_marker_prefix() { return std::to_string(::getpid()) + "."; }

// Live processes that carry the marker of one of this program's runs (all of them, or one run's).
inline int marked_processes(const std::string& marker = "") {
  int found = 0;
  for (const auto& p : list_processes()) {
    auto value = environment_value(p.pid, kRunMarker);
    if (!p.exited() && value && (marker.empty() ? value->starts_with(our_marker_prefix()) : *value == marker)) {
      ++found;
    }
  }
  return found;
}

// Live processes whose environment has `name`=`value`.
inline int processes_with(const char* name, const std::string& value) {
  int found = 0;
  for (const auto& p : list_processes()) found += !p.exited() && environment_value(p.pid, name) == value;
  return found;
}

// Exited children of ours that nobody has reaped.
inline int unreaped_children() {
  int found = 0;
  for (const auto& p : list_processes()) found += p.parent == ::getpid() && p.exited();
  return found;
}

// The marker of the run whose leader is `pid`.
inline std::string marker_of(pid_t pid) { return environment_value(pid, kRunMarker).value_or("(none)"); }

}  // namespace reduri::test
