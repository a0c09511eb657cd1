// A stand-in for the board service's agent, for trying the application out and for tests.
//
//   demo-agent --version        prints its version word
//   demo-agent run [options…]   prints what it was started with (secrets only as present or
//                               absent), then claims and finishes pretend jobs until SIGTERM
//
// Behaviour switches (environment):
//   DEMO_PACE_MS=n          one step of a pretend job lasts n ms (default 1000)
//   DEMO_CRASH_AFTER_MS=n   exit with status 3 after n ms
//   DEMO_IGNORE_TERM=1      ignore SIGTERM (only SIGKILL ends it)
//   DEMO_FLOOD=n            write n lines of 64 bytes as fast as it can, then "flood: done", exit
//   DEMO_REPEAT_MS=n        instead of jobs, print the same line, "heartbeat", every n ms
//   DEMO_INVALID_UTF8=1     start with lines holding invalid UTF-8, a NUL and a CR LF
//   DEMO_GRANDCHILD_MS=n    leave a process behind that ignores SIGTERM, keeps the output pipes
//                           open and prints every 100 ms for n ms
//   DEMO_ESCAPE_MS=n        the same, but double-forked into a session of its own (setsid), so
//                           that it leaves the agent's group and is orphaned at once
//   DEMO_CHAIN_MS=n         a child that forks a grandchild and exits; the grandchild forks again;
//                           both descendants ignore SIGTERM and print for n ms

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::optional<long> env_number(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::strtol(value, nullptr, 10);
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

sigset_t term_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  return set;
}

// Waits up to `wait`, or less when the crash deadline comes first. Ends the process on SIGTERM
// (cleanly) or at the crash deadline (status 3).
void pause_for(milliseconds wait, std::optional<Clock::time_point> crash_at) {
  auto until = Clock::now() + wait;
  if (crash_at && *crash_at < until) until = *crash_at;
  auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now());
  if (left.count() < 0) left = {};
  timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                   static_cast<long>(left.count() % 1'000'000'000)};
  sigset_t set = term_set();
  if (sigtimedwait(&set, nullptr, &timeout) == SIGTERM) {
    say("demo agent: SIGTERM received, stopping");
    std::exit(0);
  }
  if (crash_at && Clock::now() >= *crash_at) {
    say("demo agent: crashing on purpose");
    std::exit(3);
  }
}

void print_variable(const char* name) {
  const char* value = std::getenv(name);
  say(std::string("  ") + name + "=" + (value ? value : "(unset)"));
}

void print_secret(const char* name) {
  const char* value = std::getenv(name);
  say(std::string("  ") + name + ": " + (value && *value ? "present" : "absent"));
}

void print_start(int argc, char** argv) {
  std::string command = "demo agent: started with";
  for (int i = 1; i < argc; ++i) command += std::string(" ") + argv[i];
  say(command);
  for (const char* name : {"TARVEL_BASE_URL", "TARVEL_RUNTIME_ID", "TARVEL_ENGINE",
                           "TARVEL_CLAUDE_PERMISSION_MODE", "RUNNER_WORKDIR_ROOT",
                           "RUNNER_PULL_POLL_INTERVAL_SECONDS", "RUNNER_JOB_TTL_SECONDS"}) {
    print_variable(name);
  }
  for (const char* name : {"RUNNER_AUTH_TOKEN", "ANTHROPIC_API_KEY", "OPENAI_API_KEY",
                           "XAI_API_KEY"}) {
    print_secret(name);
  }
}

void print_hostile_lines() {
  static constexpr char kBytes[] =
      "bad bytes: \xff\xfe end\n"
      "nul: a\0b\n"
      "crlf line\r\n";
  std::fwrite(kBytes, 1, sizeof kBytes - 1, stdout);
  std::fflush(stdout);
}

void flood(long lines) {
  std::array<char, 64> line{};
  line.fill('x');
  line[63] = '\n';
  for (long i = 0; i < lines; ++i) std::fwrite(line.data(), 1, line.size(), stdout);
  say("flood: done");
}

// Ignores SIGTERM and prints `line` every 100 ms for `lifetime_ms`, then exits.
[[noreturn]] void linger(long lifetime_ms, const std::string& line) {
  signal(SIGTERM, SIG_IGN);
  auto end = Clock::now() + milliseconds(lifetime_ms);
  while (Clock::now() < end) {
    say(line);
    usleep(100'000);
  }
  std::_Exit(0);
}

void leave_grandchild(long lifetime_ms) {
  if (fork() == 0) linger(lifetime_ms, "grandchild: still here");
}

void leave_escaped(long lifetime_ms) {
  pid_t middle = fork();
  if (middle != 0) {
    waitpid(middle, nullptr, 0);
    return;
  }
  setsid();
  if (fork() == 0) linger(lifetime_ms, "escaped: still here");
  std::_Exit(0);
}

void leave_chain(long lifetime_ms) {
  pid_t middle = fork();
  if (middle != 0) {
    waitpid(middle, nullptr, 0);
    return;
  }
  if (fork() != 0) std::_Exit(0);
  if (fork() == 0) linger(lifetime_ms, "chain: great-grandchild here");
  linger(lifetime_ms, "chain: grandchild here");
}

void run_jobs(milliseconds pace, std::optional<Clock::time_point> crash_at) {
  for (long job = 1;; ++job) {
    pause_for(pace * 2, crash_at);
    say("pull: claimed job-" + std::to_string(job));
    for (int step = 1; step <= 3; ++step) {
      pause_for(pace, crash_at);
      say("job-" + std::to_string(job) + ": working, step " + std::to_string(step) + " of 3");
    }
    if (job % 4 == 0) {
      say("job failed job-" + std::to_string(job) + ": pretend failure");
    } else {
      say("pull: finished job-" + std::to_string(job));
    }
  }
}

void repeat(milliseconds pace, std::optional<Clock::time_point> crash_at) {
  for (;;) {
    pause_for(pace, crash_at);
    say("heartbeat");
  }
}

int run(int argc, char** argv) {
  std::optional<Clock::time_point> crash_at;
  if (auto ms = env_number("DEMO_CRASH_AFTER_MS")) crash_at = Clock::now() + milliseconds(*ms);
  if (env_number("DEMO_IGNORE_TERM") == 1) {
    signal(SIGTERM, SIG_IGN);
  } else {
    sigset_t set = term_set();
    sigprocmask(SIG_BLOCK, &set, nullptr);  // taken by sigtimedwait in pause_for
  }
  if (auto lifetime = env_number("DEMO_GRANDCHILD_MS")) leave_grandchild(*lifetime);
  if (auto lifetime = env_number("DEMO_ESCAPE_MS")) leave_escaped(*lifetime);
  if (auto lifetime = env_number("DEMO_CHAIN_MS")) leave_chain(*lifetime);
  if (auto lines = env_number("DEMO_FLOOD")) {
    flood(*lines);
    return 0;
  }
  if (env_number("DEMO_INVALID_UTF8") == 1) print_hostile_lines();
  print_start(argc, argv);
  say("demo agent: ready");
  if (auto pace = env_number("DEMO_REPEAT_MS")) {
    repeat(milliseconds(*pace), crash_at);
  } else {
    run_jobs(milliseconds(env_number("DEMO_PACE_MS").value_or(1000)), crash_at);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    say("tarvel-agent 0.2.0 (demo)");
    return 0;
  }
  if (argc > 1 && std::string_view(argv[1]) == "run") return run(argc, argv);
  std::fprintf(stderr, "usage: demo-agent --version | demo-agent run [options]\n");
  return 2;
}
