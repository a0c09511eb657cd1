// Stop-all: N demo agents (20 unless told), half of which ignore SIGTERM, a quarter of which
// leave a setsid grandchild that ignores SIGTERM and holds the output pipes, and a quarter of which
// leave one that also cleared its environment before anyone looked. Measures the wall time from
// shutdown_all until it returns (every process gone and reaped) and counts what is left of the
// runs afterwards; each round runs the agents tracked, then each in a cgroup of its own (where
// this machine has a writable cgroup v2 hierarchy).
//
//   stop_all_bench <demo-agent> [rounds] [agents]

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/wait.h>

#include <csignal>

#include "os/cgroup_home.h"
#include "os/proc_tree.h"
#include "supervisor/cgroup_containment.h"
#include "supervisor/process_tracking.h"
#include "supervisor/supervisor.h"

using namespace reduri;
using namespace std::chrono_literals;

namespace {

bool ready(const Supervisor& supervisor, const std::string& id, bool escaped, bool cleared) {
  bool agent = false, grandchild = !escaped, stranger = !cleared;
  for (const auto& line : supervisor.logs(id)) {
    agent = agent || line == "demo agent: ready";
    grandchild = grandchild || line == "escaped: still here";
    stranger = stranger || line == "cleared: still here";
  }
  return agent && grandchild && stranger;
}

// A grandchild that at once clears its environment, leaves for a session of its own and ignores
// SIGTERM; then the demo agent.
Recipe clearing(const std::string& agent, EnvMap env) {
  return {.program = "/bin/sh",
          .args = {"-c",
                   "(env -i /usr/bin/setsid /bin/sh -c 'trap \"\" TERM; echo cleared: still here; exec /bin/sleep 60' &); "
                   "exec \"$0\" run",
                   agent},
          .cwd = {},
          .env = std::move(env),
          .inherit_api_keys = false};
}

// What a round left is ended before the next one, so that one round's figure does not count it.
void end_what_is_left() {
  for (const auto& p : list_processes()) {
    if (p.parent == ::getpid() && !p.exited()) ::kill(p.pid, SIGKILL);
  }
  std::this_thread::sleep_for(100ms);
  for (const auto& p : list_processes()) {
    if (p.parent == ::getpid()) ::waitpid(p.pid, nullptr, WNOHANG);
  }
}

int left_of_ours() {
  std::string prefix = std::to_string(::getpid()) + ".";
  int left = 0;
  for (const auto& p : list_processes()) {
    auto marker = environment_value(p.pid, kRunMarker);
    left += (marker && marker->starts_with(prefix)) || (p.parent == ::getpid());
  }
  return left;
}

double round_once(const std::string& agent, int agents, std::shared_ptr<const CgroupHome> home) {
  auto shell_env = std::make_shared<ShellEnv>(ShellEnvOptions{.shell = "/bin/false", .wait = 5s, .exe_dir = ""});
  SupervisorBase base;
  if (home) base.containment = std::make_shared<CgroupContainment>(home);
  Supervisor supervisor(SupervisorTimings{}, shell_env, base);  // the product's timings: 3 s grace
  for (int i = 0; i < agents; ++i) {
    EnvMap env{{"DEMO_PACE_MS", "200"}};
    if (i < agents / 2) env.emplace("DEMO_IGNORE_TERM", "1");
    if (i % 4 == 0) env.emplace("DEMO_ESCAPE_MS", "60000");
    Recipe recipe = i % 4 == 2 ? clearing(agent, env)
                               : Recipe{.program = agent, .args = {"run"}, .cwd = {}, .env = env, .inherit_api_keys = false};
    if (auto started = supervisor.start("r" + std::to_string(i), recipe, "r"); !started) {
      std::fprintf(stderr, "%s\n", started.error().c_str());
      std::exit(1);
    }
  }
  for (int i = 0; i < agents; ++i) {
    while (!ready(supervisor, "r" + std::to_string(i), i % 4 == 0, i % 4 == 2)) std::this_thread::sleep_for(10ms);
  }
  auto begun = std::chrono::steady_clock::now();
  supervisor.shutdown_all();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  std::printf("%-9s %8.3f  %4d\n", home ? "cgroups" : "tracking", seconds, left_of_ours());
  end_what_is_left();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: stop_all_bench <demo-agent> [rounds] [agents]\n");
    return 2;
  }
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  int agents = argc > 3 ? std::atoi(argv[3]) : 20;
  double load[3] = {};
  if (getloadavg(load, 3) > 0) std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf("runs      stop-all s  left\n");
  for (int round = 0; round < rounds; ++round) {
    round_once(argv[1], agents, nullptr);
    auto home = CgroupHome::make_in_own_hierarchy("stop-all-bench." + std::to_string(::getpid()));
    if (!home) {
      std::printf("cgroups   %s\n", home.error().c_str());
      continue;
    }
    round_once(argv[1], agents, std::make_shared<const CgroupHome>(std::move(*home)));
  }
}
