// CPU time of one usage refresh: sampling 10 running runtimes (each an agent with two children,
// 30 processes) as runtime_usage does (one walk of /proc, each run's members found in it, their
// figures summed), next to a peer doing that walk, `ps` printing pid, parent, group, CPU time and
// resident memory of every process.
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

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  int samples = argc > 2 ? std::atoi(argv[2]) : 200;
  Supervisor supervisor(SupervisorTimings{}, std::make_shared<ShellEnv>(ShellEnvOptions{.shell = "/bin/false", .wait = 5s, .exe_dir = ""}));
  std::vector<RunLeader> leaders;
  for (int i = 0; i < 10; ++i) {
    std::string id = "rt" + std::to_string(i);
    Recipe recipe{.program = "/bin/sh", .args = {"-c", "sleep 1000 & sleep 1000 & wait"}, .cwd = {}, .env = {},
                  .inherit_api_keys = false};
    if (!supervisor.start(id, recipe, id)) return 1;
  }
  std::this_thread::sleep_for(500ms);
  leaders = supervisor.run_leaders();

  UsageSampler sampler;
  std::size_t processes = 0;
  for (const auto& usage : sampler.sample(leaders, UsageSampler::Clock::now())) processes += usage.processes;
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("runtimes %zu, their processes %zu, processes on the system %zu, load average %.2f %.2f %.2f\n",
              leaders.size(), processes, list_processes().size(), load[0], load[1], load[2]);
  std::printf("| round | refresh, CPU ms | ps -e, CPU ms | refresh / ps |\n|---|---|---|---|\n");
  for (int round = 1; round <= rounds; ++round) {
    double before = thread_cpu_ms();
    for (int i = 0; i < samples; ++i) sampler.sample(supervisor.run_leaders(), UsageSampler::Clock::now());
    double refresh_ms = (thread_cpu_ms() - before) / samples;
    double ps_ms = 0;
    for (int i = 0; i < 10; ++i) ps_ms += ps_cpu_ms() / 10;
    std::printf("| %d | %.3f | %.3f | %.3f |\n", round, refresh_ms, ps_ms, refresh_ms / ps_ms);
  }
  return 0;
}
