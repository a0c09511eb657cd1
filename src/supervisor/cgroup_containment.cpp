#include "supervisor/cgroup_containment.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include <fmt/format.h>

#include "os/pipe.h"
#include "os/signals.h"

namespace reduri {

namespace {

using namespace std::chrono_literals;

constexpr auto kLookInterval = 20ms;

std::atomic<std::uint64_t> cgroup_counter{0};

// Whether the process `pid` is (or, exited, was last) in the cgroup at `path`: the cgroup v2 line
// of its /proc entry names a path that `path` ends with.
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

std::vector<ContainedRun*> contained(std::span<RunContainment* const> runs) {
  std::vector<ContainedRun*> found;
  for (RunContainment* run : runs) found.push_back(static_cast<ContainedRun*>(run));
  return found;
}

// One step: its signal to every process of the runs until the kernel reports them all empty or
// the grace is over. True when all are empty.
bool run_step(const std::vector<ContainedRun*>& runs, const StopStep& step) {
  auto deadline = std::chrono::steady_clock::now() + step.grace;
  std::vector<pid_t> signalled;
  while (true) {
    bool left = false;
    for (ContainedRun* run : runs) {
      Cgroup& cgroup = run->cgroup();
      if (!cgroup.populated()) continue;
      left = true;
      // Where the kernel has no cgroup.kill, each process gets SIGKILL like any other signal.
      if (step.signal == SIGKILL && cgroup.kill()) continue;
      for (pid_t pid : cgroup.processes()) {
        if (std::ranges::find(signalled, pid) != signalled.end()) continue;
        send_signal(pid, step.signal);
        signalled.push_back(pid);
      }
    }
    if (!left) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLookInterval);
  }
}

// What of the runs exited and was handed to us waits for us alone, even a process that forked
// during the kill and was never seen; the leaders are their Runs' to reap.
void reap_exited_of(const std::vector<ContainedRun*>& runs) {
  pid_t self = ::getpid();
  for (const ProcInfo& p : list_processes()) {
    if (p.parent != self || !p.exited()) continue;
    for (ContainedRun* run : runs) {
      if (p.pid != run->leader() && was_in(p.pid, run->cgroup().path())) reap_exited(p);
    }
  }
}

}  // namespace

void ContainedRun::prepare(ProcessLaunch& launch) {
  launch.new_group = true;
  launch.cgroup_fd = cgroup_.fd();
}

std::vector<ProcInfo> ContainedRun::live_members(const ProcessWalk&) {
  std::vector<ProcInfo> live;
  for (pid_t pid : cgroup_.processes()) {
    auto process = read_process(pid);
    if (!process || process->exited()) continue;
    if (pid == leader_) {
      live.insert(live.begin(), *process);
    } else {
      live.push_back(*process);
    }
  }
  return live;
}

bool ContainedRun::ended_by_memory_limit() const { return memory_limit_kills(cgroup_) > 0; }

Result<std::unique_ptr<RunContainment>> CgroupContainment::contain(const std::string&, const RunLimits& limits) {
  auto cgroup = home_->make_run(fmt::format("run-{}", cgroup_counter.fetch_add(1)));
  if (!cgroup) return fail(fmt::format("cannot make the run's cgroup: {}", cgroup.error().text()));
  if (auto limited = apply_limits(*cgroup, *home_, limits); !limited) {
    return fail(fmt::format("cannot limit the run's cgroup: {}", limited.error().text()));
  }
  return std::make_unique<ContainedRun>(std::move(*cgroup));
}

std::vector<std::string> CgroupContainment::limits_not_applied(const RunLimits& limits) const {
  return reduri::limits_not_applied(limits, home_.get());
}

void CgroupContainment::end(std::span<RunContainment* const> runs, const StopSequence& sequence, bool) {
  auto ours = contained(runs);
  for (const StopStep& step : sequence) {
    if (run_step(ours, step)) break;
  }
  reap_exited_of(ours);
  for (ContainedRun* run : ours) {
    if (!run->cgroup().populated()) (void)run->cgroup().remove();
  }
}

}  // namespace reduri
