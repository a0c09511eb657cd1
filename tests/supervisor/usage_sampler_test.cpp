#include "supervisor/usage_sampler.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "supervisor/process_tracking.h"
#include "support/eventually.h"
#include "support/supervision.h"
#include "support/temp_dir.h"
#include "support/files.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;
using test::eventually;

TEST(ProcTable, ReadsTheFieldsWhateverTheCommandNameHolds) {
  std::string tail = " S 1 40 40 0 -1 4194304 99 0 0 0 250 50 0 0 20 0 3 0 146445 3133440 413 1844 0 0";
  for (std::string name : {"(agent)", "(a b) (c)", "()", "(x) S 9 9 9)"}) {
    auto stat = parse_proc_stat("4242 " + name + tail + "\n");
    ASSERT_TRUE(stat) << name;
    EXPECT_EQ(stat->pid, 4242);
    EXPECT_EQ(stat->parent, 1);
    EXPECT_EQ(stat->group, 40);
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(stat->cpu_ticks, 300u);
    EXPECT_EQ(stat->start_time, 146445u);
    EXPECT_EQ(stat->rss_pages, 413u);
  }
  for (std::string broken : std::vector<std::string>{"", "4242 (agent)", "4242 (agent) S 1 40", "x (agent)" + tail,
                                                     "4242 agent" + tail, "4242 (agent) SS" + tail.substr(2)}) {
    EXPECT_FALSE(parse_proc_stat(broken)) << broken;
  }
}

ProcInfo process(pid_t pid, pid_t parent, pid_t group, std::uint64_t ticks = 0, std::uint64_t pages = 0,
                 std::uint64_t start = 1) {
  return {.pid = pid, .parent = parent, .group = group, .state = 'S', .start_time = start, .cpu_ticks = ticks,
          .rss_pages = pages};
}

std::vector<pid_t> pids(const std::vector<ProcInfo>& run) {
  std::vector<pid_t> found;
  for (const auto& p : run) found.push_back(p.pid);
  std::sort(found.begin(), found.end());
  return found;
}

// Membership by tracking, on tables made by the test (none of these processes is a child of the
// test, so no marker is read).
TEST(TrackedRunMembers, TheLeaderItsGroupEveryDescendantOnceAndWhatWasSeenBefore) {
  std::vector<ProcInfo> table = {
      process(1, 0, 1),       // init
      process(10, 5, 10),     // the agent, leading its group
      process(11, 10, 10),    // its child
      process(12, 11, 12),    // a grandchild in a group of its own
      process(13, 1, 10),     // an orphan left in the agent's group
      process(14, 13, 14),    // the orphan's child
      process(20, 5, 20),     // another runtime's agent
      process(21, 20, 20),
      process(30, 1, 10),     // in the agent's group for now
  };
  TrackedRun run("marker");
  run.started(10);
  EXPECT_EQ(pids(run.live_members(ProcessWalk(table))), (std::vector<pid_t>{10, 11, 12, 13, 14, 30}));
  EXPECT_EQ(run.live_members(ProcessWalk(table)).front().pid, 10) << "the leader first";
  // 30 leaves the group and starts a child: once seen, it stays the run's.
  table.back() = process(30, 1, 30);
  table.push_back(process(31, 30, 30));
  EXPECT_EQ(pids(run.live_members(ProcessWalk(table))), (std::vector<pid_t>{10, 11, 12, 13, 14, 30, 31}));
  TrackedRun other("other");
  other.started(20);
  EXPECT_EQ(pids(other.live_members(ProcessWalk(table))), (std::vector<pid_t>{20, 21}));
}

RunLeader led_by(pid_t pid, std::vector<ProcInfo> members) { return {.id = "a", .pid = pid, .members = std::move(members)}; }

class UsageSamplerTest : public ::testing::Test {
 protected:
  UsageSampler sampler{1s};
  UsageSampler::Clock::time_point t0{};
  double tick = 100.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));  // percent of a core per tick per second
  std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
};

TEST_F(UsageSamplerTest, CpuIsAveragedSinceThePreviousSampleAtLeastASecondApart) {
  auto first = sampler.sample({led_by(10, {process(10, 1, 10, 100, 5), process(11, 10, 10, 50, 7)})}, t0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].cpu_percent);
  EXPECT_EQ(first[0].rss_bytes, 12 * page);
  EXPECT_EQ(first[0].processes, 2u);

  // Two seconds on: the agent used 40 ticks, its child ended, a new child used 20.
  auto second = sampler.sample({led_by(10, {process(10, 1, 10, 140, 5), process(12, 10, 10, 20, 1)})}, t0 + 2s);
  ASSERT_TRUE(second[0].cpu_percent);
  EXPECT_DOUBLE_EQ(*second[0].cpu_percent, 60 * tick / 2);
  EXPECT_EQ(second[0].processes, 2u);

  // Half a second later the figure is repeated, not divided by half a second.
  auto soon = sampler.sample({led_by(10, {process(10, 1, 10, 190, 5), process(12, 10, 10, 20, 1)})}, t0 + 2500ms);
  EXPECT_EQ(soon[0].cpu_percent, second[0].cpu_percent);
  // The next full interval counts from the last real sample.
  auto later = sampler.sample({led_by(10, {process(10, 1, 10, 240, 5), process(12, 10, 10, 20, 1)})}, t0 + 3s);
  EXPECT_DOUBLE_EQ(*later[0].cpu_percent, 100 * tick);
}

TEST_F(UsageSamplerTest, AReusedPidIsANewProcessAndANewLeaderANewRun) {
  sampler.sample({led_by(10, {process(10, 1, 10, 100), process(11, 10, 10, 500, 0, 7)})}, t0);
  auto reused = sampler.sample({led_by(10, {process(10, 1, 10, 100), process(11, 10, 10, 30, 0, 9)})}, t0 + 1s);
  EXPECT_DOUBLE_EQ(*reused[0].cpu_percent, 30 * tick);

  auto relaunched = sampler.sample({led_by(15, {process(15, 1, 15, 900)})}, t0 + 2s);
  EXPECT_FALSE(relaunched[0].cpu_percent);
  EXPECT_TRUE(sampler.sample({{.id = "b", .pid = 99, .members = {}}}, t0 + 3s).empty());
}

// A real run: an agent with a busy child, a child holding 32 MiB, an orphan left in its group and
// one that escaped from the group and the tree (setsid, then orphaned to us).
TEST(UsageOfARealRun, SumsTheWholeTreeEscapedProcessesIncluded) {
  Supervisor supervisor(test::fast_timings(), test::quiet_shell_env());
  ASSERT_TRUE(supervisor.start("a", test::shell_recipe(R"(
      sh -c 'while :; do :; done' &
      sh -c 'x=$(head -c 33554432 /dev/zero | tr "\0" a); echo holding; sleep 1000; :' &
      sh -c 'sleep 1000 & exit 0'
      setsid sh -c 'sleep 1000 & exit 0'
      echo ready
      wait)"), "A"));
  ASSERT_TRUE(eventually([&] { return test::log_has(supervisor, "a", "ready") && test::log_has(supervisor, "a", "holding"); }, 30s));

  UsageSampler sampler{0ms};
  auto sample = [&] {
    auto leaders = supervisor.run_leaders();
    leaders.push_back({.id = "gone", .pid = 999999999, .members = {}});
    return sampler.sample(leaders, UsageSampler::Clock::now());
  };
  // The shell, the busy loop, the holder with its sleep, the orphaned sleep and the escaped one,
  // which carries the run's marker.
  std::vector<RuntimeUsage> usage;
  EXPECT_TRUE(eventually([&] {
    usage = sample();
    return usage.size() == 1 && usage[0].processes == 6;
  })) << (usage.empty() ? 0 : usage[0].processes) << " processes";
  std::this_thread::sleep_for(300ms);
  usage = sample();
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].processes, 6u);
  EXPECT_GE(usage[0].rss_bytes, 32u << 20);
  ASSERT_TRUE(usage[0].cpu_percent);
  EXPECT_GT(*usage[0].cpu_percent, 0.0);
}

}  // namespace
}  // namespace reduri
