// CPU time the application spends capturing an agent's output, next to the floor of `wc -l`
// reading the same stream. The agent is the demo agent in flood mode (64-byte lines, as fast as
// it can write). Both figures are CPU time (user + system) of the reading side only. Each round
// captures twice: without the history, then with every line going into a history file of its
// own (a fresh one in a temporary folder) until the writer has committed the last line. The CPU
// the writer spends after that filling the full-text index is given apart, and so are, within the
// figures, the event loop thread's share (the capture itself) and the writer thread's.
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
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "history/history_file.h"
#include "history/history_writer.h"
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

// A thread's CPU time, minor page faults and preemptions (switches it did not ask for) so far,
// from /proc, by the name it gives itself ("supervisor" for the event loop, "history" for the
// writer); zeros when no such thread runs.
struct ThreadUse {
  double cpu = 0;
  double faults = 0;
  double preempted = 0;
};

ThreadUse thread_use(std::string_view wanted) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != wanted) continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    ThreadUse use;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 10) use.faults = std::stod(field);
      if (i == 14 || i == 15) ticks += std::stod(field);
    }
    use.cpu = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream status(task.path() / "status");
    constexpr std::string_view kPreempted = "nonvoluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(kPreempted)) use.preempted = std::stod(line.substr(kPreempted.size()));
    }
    return use;
  }
  return {};
}

double thread_cpu(std::string_view wanted) { return thread_use(wanted).cpu; }

double writer_cpu() { return thread_cpu("history"); }

struct CaptureRun {
  double cpu = 0;
  double loop_cpu = 0;  // of it the event loop's thread: the capture itself
  double loop_faults = 0;  // the loop thread's minor page faults (memory touched for the first time)
  double loop_preempted = 0;  // how often another thread took the loop's core
  double writer_cpu = 0;
  double index_cpu = 0;  // the writer's, from the last commit until the index holds every block
  std::uint64_t dropped = 0;
  std::uint64_t kept = 0;
};

// The output is read by an event loop as the supervisor's, contained by process tracking.
CaptureRun capture_cpu(EventLoop& loop, const std::string& agent, const std::string& lines, ShellEnv& shell_env,
                       bool history) {
  auto logs = std::make_shared<LogTable>();
  ProcessTracking tracking;
  std::string folder;
  std::shared_ptr<HistoryWriter> writer;
  if (history) {
    std::string pattern = (std::filesystem::temp_directory_path() / "capture-bench-XXXXXX").string();
    folder = mkdtemp(pattern.data());
    auto file = open_history_file(std::filesystem::path(folder) / "history.sqlite3");
    if (!file) {
      std::fprintf(stderr, "%s\n", file.error().c_str());
      std::exit(1);
    }
    writer = std::make_shared<HistoryWriter>(std::move(file->db), HistoryLimits{});
    logs->sink = writer;
  }
  Recipe recipe{.program = agent, .args = {"run"}, .cwd = {}, .env = {{"DEMO_FLOOD", lines}},
                .inherit_api_keys = false};
  double before = self_cpu();
  ThreadUse loop_before = thread_use("supervisor");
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
  CaptureRun capture;
  if (writer) {
    writer->flush();
    capture.writer_cpu = writer_cpu();
  }
  capture.cpu = self_cpu() - before;
  ThreadUse loop_after = thread_use("supervisor");
  capture.loop_cpu = loop_after.cpu - loop_before.cpu;
  capture.loop_faults = loop_after.faults - loop_before.faults;
  capture.loop_preempted = loop_after.preempted - loop_before.preempted;
  // Counting what was kept reads the whole table: the bench's check, not the capture's cost.
  if (writer) {
    writer->wait_indexed();
    capture.index_cpu = writer_cpu() - capture.writer_cpu;
    capture.dropped = writer->dropped();
    auto db = open_history_reader(std::filesystem::path(folder) / "history.sqlite3");
    auto count = db ? db->prepare("SELECT coalesce(sum(lines), 0) FROM blocks") : Result<Statement>(fail("no file"));
    if (count && count->step().value_or(false)) capture.kept = static_cast<std::uint64_t>(count->integer(0));
  }
  logs->sink.reset();
  writer.reset();
  if (!folder.empty()) std::filesystem::remove_all(folder);
  return capture;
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
  std::printf("lines %s of 64 bytes, %d rounds\n"
              "round  capture_cpu_ms  of_it_loop_ms  wc_cpu_ms  ratio  with_history_cpu_ms  of_it_loop_ms"
              "  of_it_writer_ms  history_ratio  loop_ratio  then_index_ms  kept  dropped  loop_faults  with_history_loop_faults  loop_preempted  with_history_loop_preempted\n",
              lines.c_str(), rounds);
  EventLoop loop;
  for (int round = 1; round <= rounds; ++round) {
    CaptureRun capture = capture_cpu(loop, agent, lines, shell_env, false);
    double floor = wc_cpu(agent, lines);
    CaptureRun with = capture_cpu(loop, agent, lines, shell_env, true);
    std::printf("%5d  %14.1f  %13.1f  %9.1f  %5.2f  %19.1f  %13.1f  %15.1f  %13.2f  %10.2f  %13.1f  %llu  %llu  %.0f  %.0f  %.0f  %.0f\n",
                round, capture.cpu * 1e3, capture.loop_cpu * 1e3, floor * 1e3, capture.cpu / floor, with.cpu * 1e3,
                with.loop_cpu * 1e3, with.writer_cpu * 1e3, with.cpu / capture.cpu, with.loop_cpu / capture.loop_cpu,
                with.index_cpu * 1e3,
                static_cast<unsigned long long>(with.kept), static_cast<unsigned long long>(with.dropped),
                capture.loop_faults, with.loop_faults, capture.loop_preempted, with.loop_preempted);
  }
}
