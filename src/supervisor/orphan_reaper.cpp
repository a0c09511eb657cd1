#include "supervisor/orphan_reaper.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "os/signals.h"

namespace reduri {

namespace {

bool is_orphan(const ProcInfo& process, const std::unordered_map<pid_t, ProcInfo>& seen,
               const std::unordered_set<pid_t>& present) {
  auto before = seen.find(process.pid);
  if (before != seen.end() && before->second.same_process(process) && before->second.parent != process.parent) {
    return true;
  }
  return process.group != process.pid && process.group != ::getpgrp() && !present.contains(process.group);
}

}  // namespace

OrphanReaper::OrphanReaper(std::chrono::milliseconds interval)
    : thread_([interval](std::stop_token stop) {
        std::unordered_map<pid_t, ProcInfo> seen;
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, stop, interval, [] { return false; }) && !stop.stop_requested()) {
          look(seen);
        }
      }) {}

int OrphanReaper::look(std::unordered_map<pid_t, ProcInfo>& seen) {
  pid_t self = ::getpid();
  auto processes = list_processes();
  std::unordered_set<pid_t> present;
  for (const ProcInfo& p : processes) present.insert(p.pid);
  int reaped = 0;
  std::unordered_map<pid_t, ProcInfo> now;
  for (const ProcInfo& p : processes) {
    if (p.parent == self && p.exited() && is_orphan(p, seen, present) && reap_exited(p)) {
      ++reaped;
      continue;
    }
    now.emplace(p.pid, p);
  }
  seen = std::move(now);
  return reaped;
}

}  // namespace reduri
