// What supervising costs while nothing happens: N demo agents at their default pace (one line a
// second each), no window. Measures this process's CPU time (user + system, its agents excluded)
// over a stretch of wall time, its thread count and its resident memory.
//
//   idle_bench <demo-agent> <runtimes> [seconds]

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "supervisor/supervisor.h"

using namespace reduri;
using namespace std::chrono_literals;

namespace {

// RUSAGE_SELF sums all threads of this process and leaves out its children, so the agents' own
// work is not counted.
double self_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// The kernel lists one directory per thread here; the test on the first character skips "." and
// "..".
int threads() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// Reads word by word until the label, whose next word is the size in KiB; 0 when the label is
// absent.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
  }
  return 0;
}

// Looks through each runtime's whole log for the ready line and stops at the first runtime without
// it. An empty log counts as not ready.
bool all_ready(const Supervisor& supervisor, int runtimes) {
  for (int i = 0; i < runtimes; ++i) {
    bool ready = false;
    for (const auto& line : supervisor.logs("r" + std::to_string(i))) ready = ready || line == "demo agent: ready";
    if (!ready) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: idle_bench <demo-agent> <runtimes> [seconds]\n");
    return 2;
  }
  std::string agent = argv[1];
  int runtimes = std::atoi(argv[2]);
  int seconds = argc > 3 ? std::atoi(argv[3]) : 30;
  auto shell_env = std::make_shared<ShellEnv>(ShellEnvOptions{.shell = "/bin/false", .wait = 5s, .exe_dir = ""});
  Supervisor supervisor(SupervisorTimings{}, shell_env);
  for (int i = 0; i < runtimes; ++i) {
    auto id = "r" + std::to_string(i);
    Recipe recipe{.program = agent, .args = {"run"}, .cwd = {}, .env = {}, .inherit_api_keys = false};
    if (auto started = supervisor.start(id, recipe, id); !started) {
      std::fprintf(stderr, "%s\n", started.error().c_str());
      return 1;
    }
  }
  while (!all_ready(supervisor, runtimes)) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(2s);  // past the start-up
  // The CPU reading comes first and the wall clock second, right before the sleep, so the stretch
  // holds little but idling.
  double cpu_before = self_cpu();
  auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // Read before the load, thread count and memory are gathered, so that work is not charged to the
  // idle figure.
  double cpu = self_cpu() - cpu_before;
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  double load[3] = {};
  getloadavg(load, 3);
  // The share is of a single core: 0.03 s of CPU over 30 s prints as 0.100 %. Threads and memory
  // are read while the agents still run.
  std::printf("runtimes %4d  threads %4d  cpu %6.3f %% of a core  rss %6ld KiB  (%d s, load %.2f %.2f %.2f)\n",
              runtimes, threads(), 100.0 * cpu / wall, rss_kib(), seconds, load[0], load[1], load[2]);
  // Only after the figures are taken, since stopping the agents would change the thread count and
  // memory.
  supervisor.shutdown_all();
}
