#include "supervisor/restart_policy.h"
#include "supervisor/supervisor.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/backoff.h"
#include "support/eventually.h"
#include "support/supervision.h"
#include "support/temp_dir.h"
#include "support/files.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;
using namespace test;

TEST(RestartPolicy, BackoffDoublesUpToThirtySeconds) {
  struct Case {
    std::uint32_t n;
    std::uint64_t seconds;
  };
  for (auto [n, seconds] : {Case{0, 1}, Case{1, 2}, Case{4, 16}, Case{5, 30}, Case{6, 30},
                            Case{std::numeric_limits<std::uint32_t>::max(), 30}}) {
    EXPECT_EQ(next_backoff_secs(n), seconds) << n;
  }
}

TEST(RestartPolicy, RapidFailuresCountByRunLength) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint32_t before;
    std::optional<Clock::duration> run;
    std::uint32_t after;
  };
  for (auto [before, run, after] : {Case{0, 0s, 1}, Case{2, 29999ms, 3}, Case{2, 30s, 2},
                                    Case{2, 45s, 2}, Case{2, 59999ms, 2}, Case{2, 60s, 0},
                                    Case{3, std::nullopt, 4}, Case{kMax, 1s, kMax}}) {
    EXPECT_EQ(count_failure(before, run), after);
  }
}

// The whole schedule, exit after exit, with run lengths standing in for the clock: what the monitor
// does after each exit of a series (delay in seconds, "N" when it notifies, "give up").
std::vector<std::string> schedule(std::initializer_list<std::optional<Clock::duration>> runs) {
  std::vector<std::string> steps;
  std::uint32_t rapid = 0;
  for (auto run : runs) {
    rapid = count_failure(rapid, run);
    AfterExit next = after_exit(rapid);
    steps.push_back(next.give_up ? std::string(next.notify ? "N give up" : "give up")
                                 : (next.notify ? "N " : "") + std::to_string(next.delay));
    if (next.give_up) break;
  }
  return steps;
}

TEST(RestartPolicy, ASeriesOfExitsFollowsTheSchedule) {
  using Steps = std::vector<std::string>;
  // An agent that always dies at once: launched five times, one notification, then it gives up.
  EXPECT_EQ(schedule({0s, 1s, 2s, 29s, 29999ms, 0s}), (Steps{"N 1", "2", "4", "8", "N give up"}));
  // A program that cannot be launched counts every attempt as a rapid failure.
  EXPECT_EQ(schedule({std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
            (Steps{"N 1", "2", "4", "8", "N give up"}));
  // 30 s to 60 s leaves the count as it was; 60 s starts a new series, with a notification.
  EXPECT_EQ(schedule({5s, 5s, 45s, 30s, 60s, 5s}), (Steps{"N 1", "2", "2", "2", "N 1", "N 1"}));
  EXPECT_EQ(schedule({5s, 5s, 5s, 45s, 5s, 5s}), (Steps{"N 1", "2", "4", "4", "8", "N give up"}));
  // An agent that dies after a minute or more is relaunched after 1 s every time, never given up.
  EXPECT_EQ(schedule({90s, 61s, 3600s, 60s, 60s, 60s, 60s}),
            (Steps{"N 1", "N 1", "N 1", "N 1", "N 1", "N 1", "N 1"}));
}

class MonitorTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  Supervisor supervisor{fast_timings(), quiet_shell_env()};

  void SetUp() override { supervisor.set_app_handle(notifier); }
  std::string state(const std::string& id) {
    auto status = status_of(supervisor, id);
    return status ? status->state : "(none)";
  }
};

TEST_F(MonitorTest, ACrashLoopGivesUpAfterFiveRapidFailures) {
  ASSERT_TRUE(supervisor.start("a", shell_recipe("echo launched; exit 0"), "My runner"));
  ASSERT_TRUE(eventually([&] { return state("a").starts_with("errored"); }));
  auto status = status_of(supervisor, "a");
  EXPECT_EQ(status->state, "errored: gave up after 5 rapid failures — check logs");
  EXPECT_EQ(status->restarts, 4u);
  EXPECT_EQ(status->pid, std::nullopt);
  EXPECT_TRUE(eventually([&] { return notifier->seen().size() == 2; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(notifier->seen(), (std::vector<std::pair<std::string, std::string>>{
                                  {"Vornako Reduri", "“My runner” stopped unexpectedly — restarting"},
                                  {"Vornako Reduri", "“My runner” gave up after 5 rapid failures — check logs"}}));
  // Both notices are the runtime's own; only the start, not the relaunches, reports it started.
  EXPECT_EQ(notifier->about(), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(notifier->started(), std::vector<std::string>{"a"});
  EXPECT_EQ(supervisor.logs("a"), std::vector<std::string>(5, "launched"));
}

TEST_F(MonitorTest, AProgramThatDisappearsCountsEveryFailedRelaunch) {
  TempDir dir;
  auto program = write_script(dir.path() / "agent", "echo up\nexec sleep 30");
  ASSERT_TRUE(supervisor.start("a", {.program = program, .args = {}, .cwd = {}, .env = {},
                                     .inherit_api_keys = false}, "a"));
  ASSERT_TRUE(eventually([&] { return log_has(supervisor, "a", "up"); }));
  std::filesystem::remove(program);
  ::kill(static_cast<pid_t>(*status_of(supervisor, "a")->pid), SIGKILL);
  EXPECT_TRUE(eventually([&] { return state("a").starts_with("restarting: "); }));
  EXPECT_EQ(state("a"), "restarting: spawn failed: No such file or directory (os error 2)");
  EXPECT_TRUE(eventually([&] { return state("a").starts_with("errored"); }));
  EXPECT_EQ(status_of(supervisor, "a")->restarts, 0u);
}

class BackoffTest : public MonitorTest {
 protected:
  // A back-off long enough to act in, short enough to wait out.
  Supervisor slow{{.poll = 20ms, .backoff_unit = 400ms, .grace = 3s, .activity_window = 20s},
                  quiet_shell_env()};

  void crash_once() {
    ASSERT_TRUE(slow.start("a", shell_recipe("echo first; exit 1"), "a"));
    ASSERT_TRUE(eventually([&] { return status_of(slow, "a")->state == "restarting"; }));
  }
};

TEST_F(BackoffTest, StopDuringTheBackoffPreventsTheRelaunch) {
  crash_once();
  slow.stop("a");
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(status_of(slow, "a")->state, "stopped");
  EXPECT_EQ(slow.logs("a"), std::vector<std::string>{"first"});
}

TEST_F(BackoffTest, StartDuringTheBackoffLeavesOnlyTheNewProcess) {
  crash_once();
  ASSERT_TRUE(slow.start("a", shell_recipe("echo second; exec sleep 30"), "a"));
  auto pid = status_of(slow, "a")->pid;
  std::this_thread::sleep_for(800ms);
  auto status = status_of(slow, "a");
  EXPECT_EQ(status->state, "running");
  EXPECT_EQ(status->pid, pid);
  EXPECT_EQ(status->restarts, 0u);
  EXPECT_EQ(slow.logs("a"), std::vector<std::string>{"second"});
}

TEST_F(BackoffTest, ForgetDuringTheBackoffLeavesNoRecord) {
  crash_once();
  slow.forget("a");
  std::this_thread::sleep_for(800ms);
  EXPECT_FALSE(status_of(slow, "a"));
  EXPECT_TRUE(slow.logs("a").empty());
}

TEST_F(BackoffTest, ARelaunchKeepsTheLogAndCountsTheRestart) {
  ASSERT_TRUE(slow.start("a", shell_recipe("echo run; sleep 0.1; exit 1"), "a"));
  ASSERT_TRUE(eventually([&] { return status_of(slow, "a")->restarts == 1; }));
  EXPECT_TRUE(eventually([&] { return slow.logs("a") == std::vector<std::string>{"run", "run"}; }));
}

}  // namespace
}  // namespace reduri
