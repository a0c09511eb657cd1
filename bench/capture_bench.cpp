// CPU time the application spends capturing an agent's output, next to the floor of `wc -l`
// reading the same stream. The agent is the demo agent in flood mode (64-byte lines, as fast as
// it can write). Both figures are CPU time (user + system) of the reading side only.
//
//   capture_bench <demo-agent> [lines] [rounds]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "os/process_start.h"
#include "supervisor/process_tracking.h"
#include "supervisor/spawn.h"
#include "os/unique_fd.h"

using namespace reduri;
using namespace std::chrono_literals;

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }
double cpu(const rusage& u) { return seconds(u.ru_utime) + seconds(u.ru_stime); }

double self_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return cpu(usage);
}

bool flood_done(LogTable& logs) {
  std::lock_guard lock(logs.mutex);
  auto& lines = logs.logs["bench"].lines;
  return !lines.empty() && lines.back().text == "flood: done";
}

// The output is read by an event loop as the supervisor's, contained by process tracking.
double capture_cpu(EventLoop& loop, const std::string& agent, const std::string& lines, ShellEnv& shell_env) {
  auto logs = std::make_shared<LogTable>();
  ProcessTracking tracking;
  Recipe recipe{.program = agent, .args = {"run"}, .cwd = {}, .env = {{"DEMO_FLOOD", lines}},
                .inherit_api_keys = false};
  double before = self_cpu();
  auto run = spawn(recipe, logs, "bench", shell_env, tracking);
  if (!run) {
    std::fprintf(stderr, "%s\n", run.error().c_str());
    std::exit(1);
  }
  loop.run([&] { (*run)->watch(loop, ExitWatch::pidfd, [] {}); });
  while (!flood_done(*logs)) std::this_thread::sleep_for(1ms);
  RunContainment* place = &(*run)->containment();
  tracking.end(std::span(&place, 1), stop_sequence(3s), false);
  (*run)->finish();
  return self_cpu() - before;
}

double wc_cpu(const std::string& agent, const std::string& lines) {
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) std::exit(1);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  UniqueFd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
  setenv("DEMO_FLOOD", lines.c_str(), 1);
  auto writer = start_process({.path = agent, .argv = {agent, "run"}, .env = std::nullopt, .cwd = std::nullopt,
                               .stdin_fd = -1, .stdout_fd = write_end.get(), .stderr_fd = -1, .new_group = false});
  unsetenv("DEMO_FLOOD");
  auto reader = start_process({.path = "/usr/bin/wc", .argv = {"wc", "-l"}, .env = std::nullopt, .cwd = std::nullopt,
                               .stdin_fd = read_end.get(), .stdout_fd = null.get(), .stderr_fd = -1, .new_group = false});
  if (!writer || !reader) std::exit(1);
  write_end.reset();
  read_end.reset();
  rusage usage{};
  wait4(*reader, nullptr, 0, &usage);
  waitpid(*writer, nullptr, 0);
  return cpu(usage);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: capture_bench <demo-agent> [lines] [rounds]\n");
    return 2;
  }
  std::string agent = argv[1];
  std::string lines = argc > 2 ? argv[2] : "1000000";
  int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  ShellEnv shell_env({.shell = "/bin/false", .wait = 5s, .exe_dir = ""});
  EventLoop loop;
  std::printf("lines %s of 64 bytes, %d rounds\nround  capture_cpu_ms  wc_cpu_ms  ratio\n", lines.c_str(), rounds);
  for (int round = 1; round <= rounds; ++round) {
    double capture = capture_cpu(loop, agent, lines, shell_env);
    double floor = wc_cpu(agent, lines);
    std::printf("%5d  %14.1f  %9.1f  %5.2f\n", round, capture * 1e3, floor * 1e3, capture / floor);
  }
}
