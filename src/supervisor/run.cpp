#include "supervisor/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <span>

#include "os/pipe.h"
#include "os/signals.h"
#include "supervisor/output_reader.h"

namespace reduri {

namespace {

bool holds_process(const std::vector<ProcInfo>& list, const ProcInfo& process) {
  return std::ranges::any_of(list, [&](const ProcInfo& p) { return p.same_process(process); });
}

// Whether the process `pid` is (or, exited, was last) in the cgroup at `path`: its /proc entry's
// cgroup v2 line names a path that `path` ends with.
bool was_in(pid_t pid, const std::string& path) {
  UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/cgroup").c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  std::string text = read_to_end(fd);
  auto line = text.find("0::");
  if (line == std::string::npos) return false;
  auto end = text.find('\n', line);
  std::string_view own = std::string_view(text).substr(line + 3, end == std::string::npos ? end : end - line - 3);
  return own.size() > 1 && path.ends_with(own);
}

// Reaps the exited children of ours that were in `cgroup`.
void reap_exited_in(const Cgroup& cgroup) {
  pid_t self = ::getpid();
  for (const ProcInfo& p : list_processes()) {
    if (p.parent == self && p.exited() && was_in(p.pid, cgroup.path())) reap_exited(p);
  }
}

}  // namespace

Run::Run(Child leader, std::uint64_t launch_token, std::string marker, UniqueFd out, UniqueFd err,
         std::shared_ptr<LogTable> logs, const std::string& id, std::optional<Cgroup> cgroup)
    : leader_(std::move(leader)),
      group_(leader_.pid()),
      launch_token_(launch_token),
      marker_(std::move(marker)),
      cgroup_(std::move(cgroup)),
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
  auto found = cgroup_ ? contained_members() : tracked_members(processes);
  publish(found);
  return found;
}

// The live processes in the cgroup, and those seen there before that exited and wait to be reaped.
std::vector<ProcInfo> Run::contained_members() {
  std::vector<ProcInfo> found;
  for (pid_t pid : cgroup_->processes()) {
    if (auto now = read_process(pid)) found.push_back(*now);
  }
  for (const ProcInfo& p : known_) {
    if (holds_process(found, p)) continue;
    if (auto now = read_process(p.pid); now && now->same_process(p)) found.push_back(*now);
  }
  known_ = found;
  return found;
}

std::vector<ProcInfo> Run::tracked_members(const std::vector<ProcInfo>& processes) {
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
  return found;
}

void Run::publish(const std::vector<ProcInfo>& found) {
  std::vector<pid_t> pids;
  for (const ProcInfo& p : found) pids.push_back(p.pid);
  std::lock_guard lock(published_mutex_);
  published_ = std::move(pids);
}

std::vector<pid_t> Run::member_pids() const {
  std::lock_guard lock(published_mutex_);
  return published_;
}

bool Run::reap(const std::vector<ProcInfo>& members) {
  if (cgroup_) return reap_contained(members);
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

// A process that has exited no longer counts in the cgroup, but waits to be reaped: by its parent
// when that is one of the run, else by us (every orphan of the run is handed to us, the subreaper).
bool Run::reap_contained(const std::vector<ProcInfo>& members) {
  pid_t self = ::getpid();
  for (const ProcInfo& m : members) {
    if (!m.exited()) continue;
    if (m.pid == leader_.pid()) {
      leader_.wait();
    } else if (m.parent == self) {
      reap_exited(m);
    }
  }
  if (cgroup_->populated()) return false;
  // Empty: the leader and whatever else of the run has exited and was orphaned to us, even a
  // process that forked during the kill and was never seen, waits for us alone.
  if (leader_.poll() == ChildPoll::exited) leader_.wait();
  reap_exited_in(*cgroup_);
  return true;
}

void Run::look(const std::vector<ProcInfo>& processes) { reap(members(processes)); }

bool Run::signal_all(int signal) {
  if (!cgroup_ || signal != SIGKILL) return false;
  return cgroup_->kill().has_value();
}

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
  if (cgroup_) (void)cgroup_->remove();
  ended_ = true;
}

}  // namespace reduri
