// Start to first line, confined against unconfined: one runtime started again and again, its agent
// a shell that prints one line and waits, alternately with and without the workspace confinement
// (the ruleset built and opened in the parent, applied in the child before exec). The figure is
// the time from the start command until the supervisor's log holds the line, asked every 0.1 ms.
//
//   confinement_bench [rounds]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/confinement.h"
#include "os/landlock.h"
#include "supervisor/supervisor.h"

using namespace reduri;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The time from the start to the first line, in ms; negative when it did not come.
double first_line_ms(Supervisor& supervisor, const Recipe& recipe) {
  const auto before = supervisor.logs_since("r", UINT64_MAX).next;
  auto started = Clock::now();
  if (!supervisor.start("r", recipe, "r")) return -1;
  while (Clock::now() - started < 10s) {
    if (supervisor.logs_since("r", before).next > before) {
      return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    std::this_thread::sleep_for(100us);
  }
  return -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  int abi = landlock_abi();
  if (abi < 1) {
    std::puts("this kernel has no Landlock: nothing to compare");
    return 1;
  }
  auto dir = std::filesystem::temp_directory_path() / ("confinement_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  Runtime profile;
  profile.workdir_root = dir.string();
  const char* home = std::getenv("HOME");
  auto writable = writable_folders(profile, {.on = true, .also_writable = {}},
                                   {.home = home != nullptr ? home : "", .temp = "", .cache = ""});
  Recipe plain{.program = "/bin/sh", .args = {"-c", "echo first; exec sleep 100"}, .cwd = dir.string(), .env = {},
               .inherit_api_keys = false};
  Recipe confined = plain;
  confined.confinement = RecipeConfinement{.writable = *writable, .abi = abi};
  auto shell_env = std::make_shared<ShellEnv>(ShellEnvOptions{.shell = "/bin/false", .wait = 5s, .exe_dir = ""});
  Supervisor supervisor(SupervisorTimings{}, shell_env);
  std::vector<double> with, without;
  for (int i = 0; i < rounds; ++i) {
    double a = first_line_ms(supervisor, plain);
    double b = first_line_ms(supervisor, confined);
    if (a >= 0) without.push_back(a);
    if (b >= 0) with.push_back(b);
  }
  supervisor.shutdown_all();
  std::filesystem::remove_all(dir);
  if (with.empty() || without.empty()) return 1;
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("ABI %d, %zu / %zu rounds: unconfined median %.2f ms, confined median %.2f ms, difference %.2f ms "
              "(load %.2f %.2f %.2f)\n",
              abi, without.size(), with.size(), median(without), median(with), median(with) - median(without), load[0],
              load[1], load[2]);
}
