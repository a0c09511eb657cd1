// Crash to relaunch: runtimes, one after another, whose agent exits 300 ms after its start and
// stays up once relaunched. The bench watches the agent itself (a pidfd of its own) to know the
// moment it exits, then asks the supervisor's status every millisecond until it shows the new
// agent's pid: the figure is that time less the back-off (1 s for a first failure), so how late
// the exit was seen plus the launch, give or take a millisecond of asking. Given the demo agent,
// another runtime floods its output (64-byte lines as fast as it can) all the while.
//
//   relaunch_bench [runtimes] [demo-agent]

#include <poll.h>
#include <sys/syscall.h>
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

using Clock = std::chrono::steady_clock;

std::optional<Status> status_of(const Supervisor& supervisor, const std::string& id) {
  for (auto& status : supervisor.all_status()) {
    if (status.id == id) return status;
  }
  return std::nullopt;
}

// The time from the agent's exit to its relaunch, in ms; negative when it was not seen.
double relaunch_ms(Supervisor& supervisor, const std::string& id, const std::string& flag) {
  auto script = "if [ -e " + flag + " ]; then exec sleep 1000; fi; : > " + flag + "; exec sleep 0.3";
  Recipe recipe{.program = "/bin/sh", .args = {"-c", script}, .cwd = {}, .env = {}, .inherit_api_keys = false};
  if (!supervisor.start(id, recipe, id)) return -1;
  auto first = status_of(supervisor, id)->pid;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(*first), 0));
  if (pidfd < 0) return -1;
  pollfd exit_seen{pidfd, POLLIN, 0};
  ::poll(&exit_seen, 1, 5000);
  auto exited = Clock::now();
  ::close(pidfd);
  auto deadline = exited + 10s;
  while (Clock::now() < deadline) {
    auto status = status_of(supervisor, id);
    if (status && status->pid && status->pid != first) {
      return std::chrono::duration<double, std::milli>(Clock::now() - exited).count();
    }
    std::this_thread::sleep_for(1ms);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int runtimes = argc > 1 ? std::atoi(argv[1]) : 10;
  auto dir = std::filesystem::temp_directory_path() / ("relaunch_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto shell_env = std::make_shared<ShellEnv>(ShellEnvOptions{.shell = "/bin/false", .wait = 5s, .exe_dir = ""});
  Supervisor supervisor(SupervisorTimings{}, shell_env);
  if (argc > 2) {
    Recipe flood{.program = argv[2], .args = {"run"}, .cwd = {}, .env = {{"DEMO_FLOOD", "1000000000"}},
                 .inherit_api_keys = false};
    if (!supervisor.start("flood", flood, "flood")) return 1;
  }
  std::vector<double> late_ms;
  for (int i = 0; i < runtimes; ++i) {
    auto id = "r" + std::to_string(i);
    double ms = relaunch_ms(supervisor, id, (dir / id).string());
    if (ms >= 0) late_ms.push_back(ms - 1000.0);
  }
  supervisor.shutdown_all();
  std::filesystem::remove_all(dir);
  if (late_ms.empty()) return 1;
  std::sort(late_ms.begin(), late_ms.end());
  double load[3] = {};
  getloadavg(load, 3);
  if (argc > 2) std::printf("beside a flood of %llu lines  ", static_cast<unsigned long long>(supervisor.logs_since("flood", 0).next));
  std::printf("runtimes %zu  relaunch = back-off + min %.1f / median %.1f / max %.1f ms  (load %.2f %.2f %.2f)\n",
              late_ms.size(), late_ms.front(), late_ms[late_ms.size() / 2], late_ms.back(), load[0], load[1], load[2]);
}
