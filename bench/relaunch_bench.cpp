// Crash to relaunch: N runtimes whose agent exits once, 300 ms after its start, and stays up once
// relaunched. Each launch writes the wall time at its start and right before its exit; the figure
// is the time from one run's exit to the next run's start, less the back-off (1 s for a first
// failure). What remains is how late the exit was seen plus the launch itself (a shell and a
// `date`, a few milliseconds).
//
//   relaunch_bench <runtimes>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "supervisor/supervisor.h"

using namespace reduri;
using namespace std::chrono_literals;

namespace {

// The nanoseconds in the log line that starts with `prefix`, or 0.
long long stamp(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& line : lines) {
    if (line.starts_with(prefix)) return std::atoll(line.c_str() + prefix.size());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runtimes = argc > 1 ? std::atoi(argv[1]) : 10;
  auto dir = std::filesystem::temp_directory_path() / ("relaunch_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto shell_env = std::make_shared<ShellEnv>(ShellEnvOptions{.shell = "/bin/false", .wait = 5s, .exe_dir = ""});
  Supervisor supervisor(SupervisorTimings{}, shell_env);
  for (int i = 0; i < runtimes; ++i) {
    auto id = "r" + std::to_string(i);
    auto flag = (dir / id).string();
    auto script = "if [ -e " + flag + " ]; then echo second $(date +%s%N); exec sleep 1000; fi; : > " + flag +
                  "; echo first; sleep 0.3; echo exit $(date +%s%N); exit 1";
    Recipe recipe{.program = "/bin/sh", .args = {"-c", script}, .cwd = {}, .env = {}, .inherit_api_keys = false};
    if (!supervisor.start(id, recipe, id)) return 1;
  }
  std::vector<double> late_ms;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  for (int i = 0; i < runtimes && std::chrono::steady_clock::now() < deadline; ++i) {
    auto id = "r" + std::to_string(i);
    while (stamp(supervisor.logs(id), "second ") == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    auto lines = supervisor.logs(id);
    long long exited = stamp(lines, "exit ");
    long long second = stamp(lines, "second ");
    if (exited && second) late_ms.push_back(static_cast<double>(second - exited) / 1e6 - 1000.0);
  }
  supervisor.shutdown_all();
  std::filesystem::remove_all(dir);
  std::sort(late_ms.begin(), late_ms.end());
  double load[3] = {};
  getloadavg(load, 3);
  if (late_ms.empty()) return 1;
  std::printf("runtimes %d  relaunch = back-off + min %.1f / median %.1f / max %.1f ms  (load %.2f %.2f %.2f)\n",
              static_cast<int>(late_ms.size()), late_ms.front(), late_ms[late_ms.size() / 2], late_ms.back(),
              load[0], load[1], load[2]);
}
