// CPU time of one usage refresh of 10 running runtimes (each an agent with two children, 30
// processes), as runtime_usage does it, side by side in each round: runs tracked without cgroups
// (one walk of /proc, each run's members found in it, their figures summed), runs in cgroups of
// their own (cgroup.procs, cpu.stat and, where the memory controller is on, memory.current), and a
// peer doing the walk, `ps` printing pid, parent, group, CPU time and resident memory of every
// process. The cgroup runs need a cgroup v2 hierarchy this process may write; without one that
// column is left out.
//
//   usage_bench [rounds] [samples per round]

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <optional>

#include "os/cgroup_home.h"
#include "supervisor/cgroup_containment.h"
#include "supervisor/supervisor.h"
#include "supervisor/usage_sampler.h"

using namespace reduri;
using namespace std::chrono_literals;

namespace {

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double ps_cpu_ms() {
  std::fflush(stdout);  // the child must not write this process's buffered lines again
  pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    execlp("ps", "ps", "-e", "-o", "pid=,ppid=,pgid=,time=,rss=", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Ten runtimes, each a shell with two children; their leaders once they all run.
std::vector<RunLeader> start_ten(Supervisor& supervisor) {
  for (int i = 0; i < 10; ++i) {
    std::string id = "rt" + std::to_string(i);
    Recipe recipe{.program = "/bin/sh", .args = {"-c", "sleep 1000 & sleep 1000 & wait"}, .cwd = {}, .env = {},
                  .inherit_api_keys = false, .limits = {}};
    if (!supervisor.start(id, recipe, id)) return {};
  }
  std::this_thread::sleep_for(500ms);
  return supervisor.run_leaders();
}

std::shared_ptr<ShellEnv> quiet_shell() {
  return std::make_shared<ShellEnv>(ShellEnvOptions{.shell = "/bin/false", .wait = 5s, .exe_dir = ""});
}

// This thread's CPU time of one refresh of `supervisor`'s runs, averaged over `samples`.
double refresh_ms(const Supervisor& supervisor, UsageSampler& sampler, int samples) {
  double before = thread_cpu_ms();
  for (int i = 0; i < samples; ++i) sampler.sample(supervisor.run_leaders(), UsageSampler::Clock::now());
  return (thread_cpu_ms() - before) / samples;
}

std::size_t processes_of(const Supervisor& supervisor) {
  UsageSampler sampler;
  std::size_t processes = 0;
  for (const auto& usage : sampler.sample(supervisor.run_leaders(), UsageSampler::Clock::now())) processes += usage.processes;
  return processes;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  int samples = argc > 2 ? std::atoi(argv[2]) : 200;
  Supervisor tracked(SupervisorTimings{}, quiet_shell());
  if (start_ten(tracked).size() != 10) return 1;

  std::optional<Supervisor> contained;
  auto home = CgroupHome::make_in_own_hierarchy("usage-bench." + std::to_string(::getpid()));
  if (home) {
    SupervisorBase base;
    base.containment = std::make_shared<CgroupContainment>(std::make_shared<const CgroupHome>(std::move(*home)));
    contained.emplace(SupervisorTimings{}, quiet_shell(), std::move(base));
    if (start_ten(*contained).size() != 10) return 1;
  } else {
    std::printf("no writable cgroup v2 hierarchy here (%s): the cgroup column is left out\n", home.error().c_str());
  }

  double load[3] = {};
  getloadavg(load, 3);
  std::printf("tracked runs' processes %zu, cgroup runs' processes %zu, processes on the system %zu, load average %.2f %.2f %.2f\n",
              processes_of(tracked), contained ? processes_of(*contained) : 0, list_processes().size(), load[0], load[1],
              load[2]);
  std::printf("| round | tracked: /proc walk, CPU ms | in cgroups: cgroup files, CPU ms | ps -e, CPU ms |\n|---|---|---|---|\n");
  UsageSampler tracked_sampler;
  UsageSampler contained_sampler;
  for (int round = 1; round <= rounds; ++round) {
    double walk_ms = refresh_ms(tracked, tracked_sampler, samples);
    double cgroup_ms = contained ? refresh_ms(*contained, contained_sampler, samples) : 0;
    double ps_ms = 0;
    for (int i = 0; i < 10; ++i) ps_ms += ps_cpu_ms() / 10;
    std::printf("| %d | %.3f | %s | %.3f |\n", round, walk_ms, contained ? fmt::format("{:.3f}", cgroup_ms).c_str() : "-",
                ps_ms);
  }
  return 0;
}
