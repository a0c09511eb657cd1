// Many runs on the supervisor's one loop, with real processes, with a pidfd per leader and with
// SIGCHLD alone (as on a kernel without pidfds).

#include <dirent.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <random>

#include <fmt/format.h>

#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/processes.h"
#include "support/supervision.h"
#include "support/temp_dir.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;
using namespace test;

int our_threads() {
  int threads = 0;
  DIR* dir = ::opendir("/proc/self/task");
  while (dirent* entry = ::readdir(dir)) threads += entry->d_name[0] != '.';
  ::closedir(dir);
  return threads;
}

std::string last_line(const Supervisor& supervisor, const std::string& id) {
  auto lines = supervisor.logs(id);
  return lines.empty() ? "" : lines.back();
}

class OneLoop : public ::testing::TestWithParam<ExitWatch> {
 protected:
  // A back-off long enough to look at the state between an exit and its relaunch.
  Supervisor supervisor{{.poll = 20ms, .backoff_unit = 300ms, .grace = 3s, .activity_window = 20s},
                        quiet_shell_env(), {.exit_watch = GetParam(), .clock = steady_loop_clock(), .containment = {}}};

  std::string state(const std::string& id) {
    auto status = status_of(supervisor, id);
    return status ? status->state : "(none)";
  }
};

TEST_P(OneLoop, ExitsInAnyOrderAreEachSeenAndRelaunchedWithoutAThreadPerRun) {
  ASSERT_TRUE(supervisor.start("idle", shell_recipe("echo up; exec sleep 30"), "idle"));
  ASSERT_TRUE(eventually([&] { return log_has(supervisor, "idle", "up"); }));
  int threads_with_one = our_threads();

  // Each exits after its own delay, shuffled, and stays up once relaunched.
  constexpr int kRuns = 24;
  std::vector<int> delays(kRuns);
  for (int i = 0; i < kRuns; ++i) delays[static_cast<std::size_t>(i)] = 10 * i;
  std::shuffle(delays.begin(), delays.end(), std::mt19937(7));
  // The launches' marker files, in a folder of this test's own: the cases may run side by side.
  test::TempDir stamps;
  for (int i = 0; i < kRuns; ++i) {
    auto id = "r" + std::to_string(i);
    auto script = fmt::format("echo started; [ -n \"$RELAUNCHED\" ] && exec sleep 30; sleep 0.{:03}; exit {}",
                              delays[static_cast<std::size_t>(i)], i % 3);
    // The relaunch gets the same recipe: the marker file tells the second launch from the first.
    auto guarded = fmt::format("if [ -e \"$TMPDIR_RUN/{0}\" ]; then RELAUNCHED=1; else : > \"$TMPDIR_RUN/{0}\"; fi; {1}",
                               id, script);
    ASSERT_TRUE(supervisor.start(id, shell_recipe(guarded, {{"TMPDIR_RUN", stamps.path().string()}}), id));
  }
  for (int i = 0; i < kRuns; ++i) {
    auto id = "r" + std::to_string(i);
    EXPECT_TRUE(eventually([&] { return status_of(supervisor, id)->restarts == 1 && state(id) == "running"; }))
        << id << ": " << state(id);
    EXPECT_TRUE(eventually([&] { return supervisor.logs(id) == std::vector<std::string>{"started", "started"}; }))
        << id << ": " << ::testing::PrintToString(supervisor.logs(id));
  }
  // Every ender is done once the relaunches happened; what is left is the loop's thread alone.
  EXPECT_TRUE(eventually([&] { return our_threads() == threads_with_one; }))
      << our_threads() << " threads with " << kRuns + 1 << " runs, " << threads_with_one << " with one";
}

TEST_P(OneLoop, TheLastLinesOfAnExitReachTheLogBeforeItsStateChanges) {
  // Far more than a pipe holds, and a last line without a line feed.
  ASSERT_TRUE(supervisor.start("a", shell_recipe("seq 1 30000; printf 'last words'; exit 1"), "a"));
  ASSERT_TRUE(eventually([&] { return state("a") != "running"; }));
  EXPECT_EQ(state("a"), "restarting");
  EXPECT_EQ(last_line(supervisor, "a"), "last words");
  auto lines = supervisor.logs("a");
  ASSERT_EQ(lines.size(), kLogLines);
  EXPECT_EQ(lines[lines.size() - 2], "30000");
}

TEST_P(OneLoop, AnExitIsSeenWhileAnEscapedGrandchildHoldsThePipes) {
  test::TempDir folder;
  auto stamp = (folder.path() / "grandchild").string();
  // The grandchild leaves the group and the tree and keeps both pipes open; the first launch
  // exits, the second stays.
  auto script = fmt::format(
      "if [ -e {0} ]; then echo second; exec sleep 30; fi; : > {0}; "
      "setsid sh -c 'trap \"\" TERM; echo grandchild; sleep 30' & echo bye; sleep 0.2; exit 1",
      stamp);
  ASSERT_TRUE(supervisor.start("a", shell_recipe(script), "a"));
  ASSERT_TRUE(eventually([&] { return log_has(supervisor, "a", "grandchild") && log_has(supervisor, "a", "bye"); }));
  auto first_marker = marker_of(static_cast<pid_t>(*status_of(supervisor, "a")->pid));
  ASSERT_TRUE(eventually([&] { return status_of(supervisor, "a")->restarts == 1; }));
  EXPECT_TRUE(eventually([&] { return log_has(supervisor, "a", "second"); }));
  // What the first launch left was ended before the relaunch.
  EXPECT_EQ(marked_processes(first_marker), 0);
  supervisor.stop("a");
  EXPECT_EQ(marked_processes(), 0);
}

TEST_P(OneLoop, AFloodDoesNotStopOtherRunsAndAStopEndsIt) {
  ASSERT_TRUE(supervisor.start("flood", demo_recipe({{"DEMO_FLOOD", "100000000"}}), "flood"));
  ASSERT_TRUE(supervisor.start("quiet", shell_recipe("while :; do echo tick; sleep 0.02; done"), "quiet"));
  ASSERT_TRUE(eventually([&] { return supervisor.logs_since("flood", 0).next > 100000; }));
  // While the flood goes on, the quiet run's lines keep arriving and its exit is seen.
  auto ticks = supervisor.logs_since("quiet", 0).next;
  EXPECT_TRUE(eventually([&] { return supervisor.logs_since("quiet", 0).next > ticks + 10; }));
  ::kill(static_cast<pid_t>(*status_of(supervisor, "quiet")->pid), SIGKILL);
  EXPECT_TRUE(eventually([&] { return state("quiet") == "restarting"; }));
  auto flooder = static_cast<pid_t>(*status_of(supervisor, "flood")->pid);
  EXPECT_LT(supervisor.logs_since("flood", 0).next, 100000000u) << "the flood ended before the stop";
  auto stopped = std::async(std::launch::async, [&] { supervisor.stop("flood"); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(process_exists(flooder));
  EXPECT_EQ(state("flood"), "stopped");
}

INSTANTIATE_TEST_SUITE_P(ExitWatches, OneLoop, ::testing::Values(ExitWatch::pidfd, ExitWatch::sigchld),
                         [](const auto& param_info) { return param_info.param == ExitWatch::pidfd ? "pidfd" : "sigchld"; });

// The restart schedule on the loop's timers, with a clock that moves only when the test moves it:
// the run lengths and the back-off are the clock's.
class ScheduleOnTheLoop : public ::testing::Test {
 protected:
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  Supervisor supervisor{{.poll = 700ms, .backoff_unit = 1s, .grace = 3s, .activity_window = 20s},
                        quiet_shell_env(), {.exit_watch = ExitWatch::pidfd, .clock = clock, .containment = {}}};

  void SetUp() override { supervisor.set_app_handle(notifier); }
  Status status() { return *status_of(supervisor, "a"); }
  void crash() {
    auto before = status();
    ASSERT_TRUE(before.pid);
    ::kill(static_cast<pid_t>(*before.pid), SIGKILL);
    ASSERT_TRUE(eventually([&] { return status().state == "restarting"; }));
  }
  // Moves the clock to just before the relaunch, sees none, then to it, and sees it.
  void relaunch_after(std::chrono::milliseconds backoff) {
    auto restarts = status().restarts;
    clock->advance(backoff - 1ms);
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(status().restarts, restarts) << "relaunched before " << backoff.count() << " ms";
    ASSERT_EQ(status().state, "restarting");
    clock->advance(1ms);
    ASSERT_TRUE(eventually([&] { return status().restarts == restarts + 1 && status().state == "running"; }))
        << "not relaunched after " << backoff.count() << " ms";
  }
};

TEST_F(ScheduleOnTheLoop, RapidFailuresDoubleTheBackoffAndALongRunStartsAgain) {
  ASSERT_TRUE(supervisor.start("a", shell_recipe("exec sleep 1000"), "a"));
  crash();
  relaunch_after(1s);
  crash();
  relaunch_after(2s);
  clock->advance(45s);  // leaves the count at 2
  crash();
  relaunch_after(2s);
  clock->advance(60s);  // starts a new series, told to the user again
  crash();
  relaunch_after(1s);
  EXPECT_EQ(notifier->seen().size(), 2u);
  supervisor.stop("a");
}

TEST_F(ScheduleOnTheLoop, ACrashLoopGivesUpAfterTheFourthRelaunch) {
  ASSERT_TRUE(supervisor.start("a", shell_recipe("echo launched; exec sleep 1000"), "a"));
  for (auto backoff : {1s, 2s, 4s, 8s}) {
    crash();
    relaunch_after(backoff);
  }
  ::kill(static_cast<pid_t>(*status().pid), SIGKILL);
  ASSERT_TRUE(eventually([&] { return status().state.starts_with("errored"); }));
  EXPECT_EQ(status().state, "errored: gave up after 5 rapid failures — check logs");
  EXPECT_EQ(status().restarts, 4u);
  clock->advance(1h);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(status().restarts, 4u);
  EXPECT_EQ(notifier->seen().size(), 2u);
}

}  // namespace
}  // namespace reduri
