/*
 * Ends sets of processes step by step: a step sends its signal, then keeps looking until each set
 * reports nothing left or the grace runs out, when the next step follows. On each look a set names
 * its members from a fresh walk of the process table, then reaps what it can. The three kinds of
 * set differ in how they first recognise a member and in when they count as finished; all remember
 * their members in known_, so one stays a member after the sign that gave it away has gone.
 */
#include "supervisor/process_set.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "os/signals.h"

namespace reduri {

namespace {

using namespace std::chrono_literals;

constexpr auto kLookInterval = 20ms;

bool holds_pid(const std::vector<ProcInfo>& list, pid_t pid) {
  return std::ranges::any_of(list, [pid](const ProcInfo& p) { return p.pid == pid; });
}

bool holds_process(const std::vector<ProcInfo>& list, const ProcInfo& process) {
  return std::ranges::any_of(list, [&](const ProcInfo& p) { return p.same_process(process); });
}

bool run_step(std::span<ProcessSet* const> sets, const StopStep& step) {
  auto deadline = std::chrono::steady_clock::now() + step.grace;
  std::vector<ProcInfo> signalled;
  // Each look walks the table anew, so a process started during the step is signalled too, while
  // `signalled` keeps the others from getting the same signal twice.
  while (true) {
    auto walk = ProcessWalk::now();
    bool left = false;
    for (ProcessSet* set : sets) {
      auto members = set->members(walk);
      if (!set->reap(members)) left = true;
      for (const ProcInfo& m : members) {
        if (m.exited() || holds_process(signalled, m)) continue;
        send_signal(m.pid, step.signal);
        signalled.push_back(m);
      }
    }
    if (!left) return true;
    // Tested after the look, so even a step with zero grace signals the members once before it
    // gives way to the next.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLookInterval);
  }
}

}  // namespace

void add_descendants(const std::vector<ProcInfo>& processes, std::vector<ProcInfo>& found) {
  bool grew = true;
  // A child may be listed before its parent, so passes repeat until one adds nothing. With 10
  // found and the list 12 (parent 11), 11 (parent 10), the first pass adds 11 and the second adds
  // 12.
  while (grew) {
    grew = false;
    for (const ProcInfo& p : processes) {
      if (holds_pid(found, p.parent) && !holds_pid(found, p.pid)) {
        found.push_back(p);
        grew = true;
      }
    }
  }
}

bool end_processes(std::span<ProcessSet* const> sets, const StopSequence& sequence) {
  // Stops at the first step that leaves nothing; false means every step ran out of grace, or that
  // the sequence was empty.
  return std::ranges::any_of(sequence, [&](const StopStep& step) { return run_step(sets, step); });
}

std::vector<ProcInfo> Strays::members(const ProcessWalk& walk) {
  pid_t self = ::getpid();
  const auto& processes = walk.processes();
  std::vector<ProcInfo> found;
  for (const ProcInfo& p : processes) {
    if (holds_process(known_, p)) {
      found.push_back(p);
    } else if (p.parent == self && !p.exited()) {
      auto marker = walk.environment(p, name_);
      if (marker && marker->starts_with(prefix_)) found.push_back(p);
    }
  }
  add_descendants(processes, found);
  known_ = found;
  return found;
}

bool Strays::reap(const std::vector<ProcInfo>& members) {
  pid_t self = ::getpid();
  bool none_left = true;
  for (const ProcInfo& m : members) {
    // An exited member with another parent still counts as left, since only its parent can reap
    // it; a later walk shows it gone or handed to us.
    if (!m.exited() || m.parent != self || !reap_exited(m)) none_left = false;
  }
  return none_left;
}

std::vector<ProcInfo> Leftovers::members(const ProcessWalk& walk) {
  const auto& processes = walk.processes();
  std::vector<ProcInfo> found;
  for (const ProcInfo& p : processes) {
    if (holds_process(known_, p) || (!p.exited() && owner_gone(p, walk))) found.push_back(p);
  }
  add_descendants(processes, found);
  known_ = found;
  return found;
}

bool Leftovers::owner_gone(const ProcInfo& process, const ProcessWalk& walk) const {
  const auto& processes = walk.processes();
  auto marker = walk.environment(process, name_);
  if (!marker) return false;
  pid_t owner = 0;
  auto [end, error] = std::from_chars(marker->data(), marker->data() + marker->size(), owner);
  // The marker must start with a positive pid and a dot, as in "812.x"; anything else names no
  // owner, and the process is left alone.
  if (error != std::errc() || end == marker->data() + marker->size() || *end != '.' || owner <= 0) return false;
  if (owner == ::getpid()) return false;
  auto found = std::ranges::find_if(processes, [owner](const ProcInfo& p) { return p.pid == owner; });
  // An owner that started after the process cannot be the one that marked it: its pid was reused.
  // For a process started at 500, an owner at 300 is still there, one at 900 means the real owner
  // has gone.
  return found == processes.end() || found->start_time > process.start_time;
}

// Leftovers are somebody else's to reap, unless they were orphaned to us (an instance started
// below a subreaper that we are, or we are the subreaper of the killed one's descendants).
std::vector<ProcInfo> Orphans::members(const ProcessWalk& walk) {
  pid_t self = ::getpid();
  pid_t own_group = ::getpgrp();
  const auto& processes = walk.processes();
  std::vector<ProcInfo> found;
  for (const ProcInfo& p : processes) {
    // Children in our own process group or on the excluded list are not taken as orphans, though
    // add_descendants can still bring one in below another member.
    bool orphan = p.parent == self && !p.exited() && p.group != own_group &&
                  std::ranges::find(excluded_, p.pid) == excluded_.end();
    if (orphan || holds_process(known_, p)) found.push_back(p);
  }
  add_descendants(processes, found);
  known_ = found;
  return found;
}

bool Orphans::reap(const std::vector<ProcInfo>& members) {
  pid_t self = ::getpid();
  bool none_left = true;
  for (const ProcInfo& m : members) {
    if (!m.exited() || m.parent != self || !reap_exited(m)) none_left = false;
  }
  return none_left;
}

bool Leftovers::reap(const std::vector<ProcInfo>& members) {
  pid_t self = ::getpid();
  for (const ProcInfo& m : members) {
    if (m.exited() && m.parent == self) reap_exited(m);
  }
  // Unlike the other sets, this one is finished once all members have exited, reaped or not,
  // because their parents may be other processes.
  return std::ranges::all_of(members, [](const ProcInfo& m) { return m.exited(); });
}

}  // namespace reduri
