#include "supervisor/orphan_reaper.h"

#include <unistd.h>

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

int OrphanReaper::look() {
  pid_t self = ::getpid();
  auto processes = list_processes();
  std::unordered_set<pid_t> present;
  for (const ProcInfo& p : processes) present.insert(p.pid);
  int reaped = 0;
  std::unordered_map<pid_t, ProcInfo> now;
  for (const ProcInfo& p : processes) {
    if (p.parent == self && p.exited() && is_orphan(p, seen_, present) && reap_exited(p)) {
      ++reaped;
      continue;
    }
    now.emplace(p.pid, p);
  }
  seen_ = std::move(now);
  return reaped;
}

}  // namespace reduri
