// Stop after the job, with the demo agent: one job of it lasts three steps of DEMO_PACE_MS, and it
// claims the next one two steps after the last ended.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/eventually.h"
#include "support/processes.h"
#include "support/supervision.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;
using namespace test;

class AfterJobTest : public ::testing::Test {
 protected:
  Supervisor supervisor{fast_timings(), quiet_shell_env()};

  // Starts the demo agent at `pace_ms` a step and returns once it claimed its first job.
  void start_in_job(const std::string& id, const char* pace_ms) {
    ASSERT_TRUE(supervisor.start(id, demo_recipe({{"DEMO_PACE_MS", pace_ms}}), id));
    ASSERT_TRUE(eventually([&] { return log_has(supervisor, id, "pull: claimed job-1"); }));
    ASSERT_EQ(status_of(supervisor, id)->activity, "executing");
  }

  bool stopped(const std::string& id) {
    auto status = status_of(supervisor, id);
    return status && status->state == "stopped";
  }

  bool waits(const std::string& id) {
    auto status = status_of(supervisor, id);
    return status && status->state == "running" && status->stopping_after_job;
  }
};

TEST_F(AfterJobTest, StopsWhenTheJobEndsAndNotBefore) {
  start_in_job("a", "500");
  auto pid = status_of(supervisor, "a")->pid;
  supervisor.stop_after_job("a", 60s);
  EXPECT_TRUE(waits("a"));
  EXPECT_FALSE(log_has(supervisor, "a", "pull: finished job-1"));

  // The record reads stopped as the stop begins; the agent's last line comes as it ends.
  ASSERT_TRUE(eventually([&] { return stopped("a"); }));
  EXPECT_TRUE(eventually([&] { return log_has(supervisor, "a", "demo agent: SIGTERM received, stopping"); }));
  EXPECT_TRUE(log_has(supervisor, "a", "pull: finished job-1"));
  EXPECT_FALSE(log_has(supervisor, "a", "pull: claimed job-2"));
  EXPECT_TRUE(eventually([&] { return !process_exists(static_cast<pid_t>(*pid)); }));
  EXPECT_FALSE(status_of(supervisor, "a")->stopping_after_job);
}

// A crash while a stop after the job is pending ends the runtime: it is not relaunched to read
// "executing" again and claim new work.
TEST_F(AfterJobTest, ACrashWhileWaitingIsTheStop) {
  ASSERT_TRUE(supervisor.start("a", shell_recipe("echo 'pull: finished job-0'; echo 'pull: claimed job-1'; sleep 0.3; exit 3"), "a"));
  ASSERT_TRUE(eventually([&] { return log_has(supervisor, "a", "pull: claimed job-1"); }));
  supervisor.stop_after_job("a", 60s);
  ASSERT_TRUE(waits("a"));
  ASSERT_TRUE(eventually([&] { return stopped("a"); }));
  std::this_thread::sleep_for(fast_timings().backoff_unit * 3);  // a relaunch would have come by now
  auto status = status_of(supervisor, "a");
  EXPECT_EQ(status->state, "stopped");
  EXPECT_EQ(status->restarts, 0u);
  EXPECT_FALSE(status->stopping_after_job);
}

// An agent past its first end marker reads executing after a claim however long it stays silent.
TEST_F(AfterJobTest, StopsAtTheJobTtlWhenTheJobOutlastsIt) {
  ASSERT_TRUE(supervisor.start("a", shell_recipe("echo 'pull: finished job-0'; echo 'pull: claimed job-1'; exec sleep 30"), "a"));
  ASSERT_TRUE(eventually([&] { return log_has(supervisor, "a", "pull: claimed job-1"); }));
  supervisor.stop_after_job("a", 300ms);
  EXPECT_TRUE(waits("a"));
  ASSERT_TRUE(eventually([&] { return stopped("a"); }, 5s));
}

TEST_F(AfterJobTest, AnIdleAgentStopsAtOnce) {
  ASSERT_TRUE(supervisor.start("a", demo_recipe({{"DEMO_REPEAT_MS", "100"}}), "a"));
  ASSERT_TRUE(eventually([&] { return log_has(supervisor, "a", "heartbeat"); }));
  auto pid = status_of(supervisor, "a")->pid;
  supervisor.stop_after_job("a", 60s);
  EXPECT_TRUE(stopped("a"));
  EXPECT_FALSE(process_exists(static_cast<pid_t>(*pid)));
  supervisor.stop_after_job("never-started", 60s);
  EXPECT_FALSE(status_of(supervisor, "never-started"));
}

// Before its first end marker, an agent reads executing only while it speaks: silence ends the
// wait as the activity turns idle, without a marker to wake the loop.
TEST(AfterJobSilence, StopsWhenSilenceTurnsTheAgentIdle) {
  auto timings = fast_timings();
  timings.activity_window = 300ms;
  Supervisor supervisor(timings, quiet_shell_env());
  ASSERT_TRUE(supervisor.start("a", shell_recipe("echo 'pull: claimed job-1'; exec sleep 30"), "a"));
  ASSERT_TRUE(eventually([&] { return log_has(supervisor, "a", "pull: claimed job-1"); }));
  supervisor.stop_after_job("a", 60s);
  ASSERT_TRUE(eventually([&] { return status_of(supervisor, "a")->state == "stopped"; }, 5s));
}

TEST_F(AfterJobTest, StopNowWhileWaitingStopsAtOnce) {
  start_in_job("a", "500");
  supervisor.stop_after_job("a", 60s);
  supervisor.stop("a");
  EXPECT_TRUE(stopped("a"));
  EXPECT_FALSE(status_of(supervisor, "a")->stopping_after_job);
  EXPECT_FALSE(log_has(supervisor, "a", "pull: finished job-1"));
}

// A start replaces the waiting run with one that nothing waits to stop: its first job ends and it
// runs on.
TEST_F(AfterJobTest, AStartWhileWaitingEndsTheWait) {
  start_in_job("a", "300");
  supervisor.stop_after_job("a", 60s);
  start_in_job("a", "300");
  EXPECT_FALSE(status_of(supervisor, "a")->stopping_after_job);
  ASSERT_TRUE(eventually([&] { return log_has(supervisor, "a", "pull: claimed job-2"); }));
  EXPECT_EQ(status_of(supervisor, "a")->state, "running");
}

TEST_F(AfterJobTest, ARemoveWhileWaitingEndsTheWait) {
  start_in_job("a", "300");
  auto pid = status_of(supervisor, "a")->pid;
  supervisor.stop_after_job("a", 60s);
  supervisor.forget("a");
  EXPECT_FALSE(status_of(supervisor, "a"));
  EXPECT_FALSE(process_exists(static_cast<pid_t>(*pid)));
  // The end of the job the wait was for would have been seen by now.
  std::this_thread::sleep_for(1200ms);
  EXPECT_FALSE(status_of(supervisor, "a"));
}

}  // namespace
}  // namespace reduri
