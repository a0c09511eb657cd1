#include "supervisor/run.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <span>

#include "os/signals.h"
#include "supervisor/output_reader.h"

namespace reduri {

namespace {

bool holds_process(const std::vector<ProcInfo>& list, const ProcInfo& process) {
  return std::ranges::any_of(list, [&](const ProcInfo& p) { return p.same_process(process); });
}

}  // namespace

Run::Run(Child leader, std::uint64_t launch_token, std::string marker, UniqueFd out, UniqueFd err,
         std::shared_ptr<LogTable> logs, const std::string& id)
    : leader_(std::move(leader)),
      group_(leader_.pid()),
      launch_token_(launch_token),
      marker_(std::move(marker)),
      readers_{std::jthread(read_output, std::move(out), std::cref(wakeup_), logs, id, launch_token),
               std::jthread(read_output, std::move(err), std::cref(wakeup_), logs, id, launch_token)} {}

Run::~Run() {
  if (!ended_) end({{SIGKILL, kKillWait}});
}

bool Run::belongs(const ProcInfo& process, pid_t self) {
  if (process.pid == leader_.pid() || process.group == group_) return true;
  // Seen before: a process that has exited can no longer show its marker.
  if (holds_process(known_, process)) return true;
  // An orphan handed to us: ours to end only when it carries this run's marker.
  return process.parent == self && !process.exited() && environment_value(process.pid, kRunMarker) == marker_;
}

std::vector<ProcInfo> Run::members(const std::vector<ProcInfo>& processes) {
  pid_t self = ::getpid();
  std::vector<ProcInfo> found;
  for (const ProcInfo& p : processes) {
    if (belongs(p, self)) found.push_back(p);
  }
  add_descendants(processes, found);
  // A walk of /proc can miss a process that is changing state; one that was known is asked for
  // directly, since once it is a zombie its marker cannot be read any more.
  for (const ProcInfo& p : known_) {
    if (holds_process(found, p)) continue;
    if (auto now = read_process(p.pid); now && now->same_process(p)) found.push_back(*now);
  }
  known_ = found;
  std::vector<pid_t> pids;
  for (const ProcInfo& p : found) pids.push_back(p.pid);
  std::lock_guard lock(published_mutex_);
  published_ = std::move(pids);
  return found;
}

std::vector<pid_t> Run::member_pids() const {
  std::lock_guard lock(published_mutex_);
  return published_;
}

bool Run::reap(const std::vector<ProcInfo>& members) {
  pid_t self = ::getpid();
  bool none_left = true;
  for (const ProcInfo& m : members) {
    if (!m.exited()) {
      none_left = false;
    } else if (m.pid == leader_.pid()) {
      leader_.wait();
    } else if (m.parent != self || !reap_exited(m)) {
      none_left = false;  // its parent, one of the run, reaps it or hands it to us when it dies
    }
  }
  return none_left;
}

void Run::look(const std::vector<ProcInfo>& processes) { reap(members(processes)); }

void Run::end(const StopSequence& sequence) {
  ProcessSet* self = this;
  end_processes(std::span<ProcessSet* const>(&self, 1), sequence);
  finish_readers();
}

void Run::finish_readers() {
  for (auto& reader : readers_) {
    if (!reader.joinable()) continue;
    reader.request_stop();
    reader.join();
  }
  ended_ = true;
}

}  // namespace reduri
