/*
 * Exercises Supervisor from outside, with real child processes: starting, stopping, replacing,
 * forgetting and shutting down runtimes, and reporting each change. Tests start a demo agent or a
 * short shell script under an id, wait for a log line or state, act, and compare status and log.
 * Where a process must be gone as soon as a call returns, the check is made at once; effects that
 * come later are polled with eventually. The last test runs the same calls from many threads and
 * then looks for children left behind.
 */
#include "supervisor/supervisor.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>

#include "support/eventually.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/supervision.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;
using namespace test;

class SupervisorTest : public ::testing::Test {
 protected:
  Supervisor supervisor{fast_timings(), quiet_shell_env()};

  void start_ready(const std::string& id, EnvMap env = {}) {
    // A failed ASSERT here returns only from this helper, so the calling test goes on and fails at
    // its own checks.
    ASSERT_TRUE(supervisor.start(id, demo_recipe(std::move(env)), id));
    ASSERT_TRUE(eventually([&] { return log_has(supervisor, id, "demo agent: ready"); }));
  }
};

TEST_F(SupervisorTest, StartsStopsAndKeepsTheLogAfterStop) {
  EXPECT_TRUE(supervisor.all_status().empty());
  start_ready("a");
  auto running = status_of(supervisor, "a");
  ASSERT_TRUE(running && running->pid);
  EXPECT_EQ(running->state, "running");
  EXPECT_EQ(running->restarts, 0u);
  // Ready is not a claim, so the runtime is still idle; the wait below sees it turn to executing
  // without any further call from the test.
  EXPECT_EQ(running->activity, "idle");
  EXPECT_TRUE(eventually([&] { return status_of(supervisor, "a")->activity == "executing"; }));

  supervisor.stop("a");
  // Stopping a stopped runtime must change nothing.
  supervisor.stop("a");
  auto stopped = status_of(supervisor, "a");
  EXPECT_EQ(stopped->state, "stopped");
  EXPECT_EQ(stopped->pid, std::nullopt);
  EXPECT_EQ(stopped->activity, "");
  // Checked without waiting: stop returns only once the process has ended.
  EXPECT_FALSE(process_exists(static_cast<pid_t>(*running->pid)));
  EXPECT_TRUE(log_has(supervisor, "a", "demo agent: SIGTERM received, stopping"));
  // Stopping an unknown id must not create a record for it.
  supervisor.stop("never-started");
  EXPECT_FALSE(status_of(supervisor, "never-started"));
}

TEST_F(SupervisorTest, StartOnARunningRuntimeReplacesItsProcessAndLog) {
  start_ready("a");
  auto first = status_of(supervisor, "a")->pid;
  ASSERT_TRUE(supervisor.start("a", shell_recipe("echo second; exec sleep 30"), "a"));
  // The old process is gone by the time start returns, so two processes never run under one id.
  EXPECT_FALSE(process_exists(static_cast<pid_t>(*first)));
  EXPECT_TRUE(eventually([&] { return supervisor.logs("a") == std::vector<std::string>{"second"}; }));
  // A start by the caller is not a restart; the count is for relaunches after an exit.
  EXPECT_EQ(status_of(supervisor, "a")->restarts, 0u);
}

TEST_F(SupervisorTest, AFailedStartLeavesTheOldRecordStoppedOrNoRecord) {
  start_ready("a");
  Recipe missing{.program = "no-such-agent", .args = {}, .cwd = {}, .env = {}, .inherit_api_keys = false};
  // The old process is ended and its log emptied even though the new program cannot be launched,
  // so the record stays as stopped. For "b", which had no record, none is left behind.
  EXPECT_EQ(supervisor.start("a", missing, "a").error(),
            "spawn failed: No such file or directory (os error 2)");
  auto status = status_of(supervisor, "a");
  EXPECT_EQ(status->state, "stopped");
  EXPECT_EQ(status->pid, std::nullopt);
  EXPECT_TRUE(supervisor.logs("a").empty());
  EXPECT_FALSE(supervisor.start("b", missing, "b"));
  EXPECT_FALSE(status_of(supervisor, "b"));
}

// The hook reads the status itself: were the process table's lock held, it would hang here.
TEST_F(SupervisorTest, SaysAfterEveryChangeOfStateWithNoTableLockHeld) {
  std::mutex mutex;
  std::vector<std::string> seen;
  supervisor.set_on_change([&] {
    // The status is read before the test's own mutex is taken, so that mutex is never held during
    // a call into the supervisor.
    auto status = status_of(supervisor, "a");
    std::lock_guard lock(mutex);
    seen.push_back(status ? status->state : "none");
  });
  const auto seen_since = [&](std::size_t from) {
    std::lock_guard lock(mutex);
    // Clamped to the size, so a start index past the end gives an empty list instead of an invalid
    // iterator.
    return std::vector<std::string>(seen.begin() + static_cast<std::ptrdiff_t>(std::min(from, seen.size())), seen.end());
  };
  const auto has = [](const std::vector<std::string>& states, const std::string& state) {
    return std::ranges::find(states, state) != states.end();
  };

  // The short sleep keeps the program alive long enough for the next check to see exactly one
  // state.
  ASSERT_TRUE(supervisor.start("a", shell_recipe("sleep 0.3; exit 3"), "a"));
  EXPECT_EQ(seen_since(0), std::vector<std::string>{"running"});
  // The crash, then the relaunch after the back-off.
  EXPECT_TRUE(eventually([&] {
    auto states = seen_since(1);
    auto crashed = std::ranges::find(states, "restarting");
    // Searches for "running" only from the crash onwards, so that the order of the two states
    // counts.
    return crashed != states.end() && std::find(crashed, states.end(), "running") != states.end();
  }));

  // The script goes on crashing and being relaunched, so only states added after this count can be
  // credited to stop.
  std::size_t before_stop = seen_since(0).size();
  supervisor.stop("a");
  EXPECT_TRUE(has(seen_since(before_stop), "stopped"));
  std::size_t before_forget = seen_since(0).size();
  supervisor.forget("a");
  EXPECT_TRUE(has(seen_since(before_forget), "none"));
  // The hook refers to locals of this test, while the supervisor belongs to the fixture and
  // outlives them, so it must be removed before the test returns.
  supervisor.set_on_change({});
}

TEST_F(SupervisorTest, ForgetDropsTheRecordAndTheLog) {
  start_ready("a");
  supervisor.forget("a");
  EXPECT_FALSE(status_of(supervisor, "a"));
  EXPECT_TRUE(supervisor.logs("a").empty());
}

TEST(SupervisorShutdown, KillsWhatIgnoresSigtermAfterTheGrace) {
  Supervisor supervisor(fast_timings(), quiet_shell_env());
  supervisor.shutdown_all();  // nothing to do
  for (const char* id : {"a", "b"}) {
    ASSERT_TRUE(supervisor.start(id, demo_recipe({{"DEMO_IGNORE_TERM", "1"}}), id));
  }
  ASSERT_TRUE(eventually([&] {
    return log_has(supervisor, "a", "demo agent: ready") && log_has(supervisor, "b", "demo agent: ready");
  }));
  auto pid = static_cast<pid_t>(*status_of(supervisor, "a")->pid);
  auto started = std::chrono::steady_clock::now();
  supervisor.shutdown_all();
  auto took = std::chrono::steady_clock::now() - started;
  // Both agents ignore SIGTERM. One grace after the other would take at least 6 s, so ending
  // between 3 s and 5 s shows that they share it.
  EXPECT_GE(took, 3s);  // the grace time, once for both
  EXPECT_LT(took, 5s);
  EXPECT_FALSE(process_exists(pid));
  for (auto& status : supervisor.all_status()) EXPECT_EQ(status.state, "stopped");
  started = std::chrono::steady_clock::now();
  supervisor.shutdown_all();
  // With nothing left running there is no grace time to wait out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST(SupervisorBinary, ComesFromTarvelAgentBin) {
  ScopedEnv env;
  env.clear("TARVEL_AGENT_BIN");
  EXPECT_EQ(Supervisor(fast_timings(), quiet_shell_env()).binary_name(), "tarvel-agent");
  // An empty value is taken as it is and does not mean unset; only an absent variable or one with
  // invalid UTF-8 gives the default name.
  for (const char* bin : {"", "/opt/agent"}) {
    env.set("TARVEL_AGENT_BIN", bin);
    EXPECT_EQ(Supervisor(fast_timings(), quiet_shell_env()).binary_name(), bin);
  }
  env.set("TARVEL_AGENT_BIN", "/bad\xff");
  EXPECT_EQ(Supervisor(fast_timings(), quiet_shell_env()).binary_name(), "tarvel-agent");
}

TEST(SupervisorConcurrency, StartStopAndForgetFromManyThreads) {
  auto supervisor = std::make_unique<Supervisor>(
      SupervisorTimings{.poll = 5ms, .backoff_unit = 5ms, .grace = 3s, .activity_window = 20s},
      quiet_shell_env());
  const std::vector<std::string> ids = {"a", "b", "c"};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Seeding with the thread's number fixes each thread's sequence of calls, so only their
      // interleaving differs between runs. Eight threads make 200 calls on three ids, which makes
      // them collide often.
      std::mt19937 random(static_cast<unsigned>(t));
      for (int i = 0; i < 25; ++i) {
        const std::string& id = ids[random() % ids.size()];
        switch (random() % 4) {
          case 0: (void)supervisor->start(id, shell_recipe("echo hi; sleep 0.05"), id); break;
          case 1: supervisor->stop(id); break;
          case 2: supervisor->forget(id); break;
          default: (void)supervisor->all_status(); (void)supervisor->logs(id);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto& status : supervisor->all_status()) {
    // Cuts off the detail after the colon, so "errored: gave up" becomes "errored". Without a
    // colon, find returns npos and the whole state is kept.
    auto kind = status.state.substr(0, status.state.find(':'));
    EXPECT_TRUE(kind == "running" || kind == "stopped" || kind == "restarting" || kind == "errored")
        << status.state;
  }
  supervisor.reset();  // stops what is left
  // waitpid fails with ECHILD only when this process has no children at all, neither running nor
  // waiting to be reaped.
  EXPECT_TRUE(eventually([] { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }))
      << "a child was left unreaped";
}

}  // namespace
}  // namespace reduri
