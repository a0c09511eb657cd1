// Runs contained in cgroups of their own: a process started inside its cgroup cannot leave it, and
// nothing of a run survives any of its ends, however it detached itself or however fast it forks;
// the run's cgroup goes with it. Real processes in the writable cgroup v2 of the test machine.

#include <signal.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <thread>

#include "os/cgroup_limits.h"
#include "os/pipe.h"
#include "os/process_start.h"
#include "supervisor/restart_policy.h"
#include "supervisor/usage_sampler.h"
#include "support/cgroups.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/processes.h"
#include "support/supervision.h"
#include "support/temp_dir.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;
using namespace test;

constexpr SupervisorTimings kShortGrace{.poll = 20ms, .backoff_unit = 20ms, .grace = 300ms, .activity_window = 20s};

ProcessLaunch shell(const std::string& script, int out = -1, int cgroup = -1) {
  return {.path = "/bin/sh", .argv = {"sh", "-c", script}, .env = std::nullopt, .cwd = std::nullopt,
          .stdin_fd = -1, .stdout_fd = out, .stderr_fd = -1, .new_group = true, .cgroup_fd = cgroup};
}

TEST(StartInCgroup, TheProgramRunsInItsCgroupFromItsFirstInstruction) {
  auto home = test_cgroup_home();
  REQUIRE_CGROUP_HOME(home);
  auto cgroup = home->make_run("first");
  ASSERT_TRUE(cgroup) << cgroup.error().text();
  auto out = make_pipe();
  ASSERT_TRUE(out);
  auto pid = start_process(shell("cat /proc/self/cgroup; sleep 0.2", out->write_end.get(), cgroup->fd()));
  ASSERT_TRUE(pid) << pid.error().text();
  out->write_end.reset();
  EXPECT_THAT(cgroup->processes(), ::testing::Contains(*pid));
  std::string own;
  std::istringstream lines(read_to_end(out->read_end));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("0::")) own = line.substr(3);
  }
  EXPECT_TRUE(own.size() > 1 && cgroup->path().ends_with(own)) << own;
  ::waitpid(*pid, nullptr, 0);
  EXPECT_TRUE(cgroup->remove());
  EXPECT_FALSE(std::filesystem::exists(cgroup->path()));
}

TEST(StartInCgroup, FailuresToRunTheProgramComeBackWithTheirCall) {
  auto home = test_cgroup_home();
  REQUIRE_CGROUP_HOME(home);
  auto cgroup = home->make_run("failing");
  ASSERT_TRUE(cgroup);
  struct Case {
    ProcessLaunch launch;
    std::string call;
    int code;
  };
  auto missing_cwd = shell("exit 0", -1, cgroup->fd());
  missing_cwd.cwd = "/nonexistent-folder";
  auto missing_program = shell("", -1, cgroup->fd());
  missing_program.path = "/nonexistent-program";
  auto not_a_program = shell("", -1, cgroup->fd());
  not_a_program.path = "/etc";
  for (const auto& [launch, call, code] : {Case{missing_cwd, "chdir", ENOENT}, Case{missing_program, "execve", ENOENT},
                                           Case{not_a_program, "execve", EACCES}}) {
    auto pid = start_process(launch);
    ASSERT_FALSE(pid) << launch.path;
    EXPECT_EQ(pid.error().call, call);
    EXPECT_EQ(pid.error().code, code);
  }
  EXPECT_EQ(unreaped_children(), 0) << "a failed start is reaped";
  EXPECT_FALSE(cgroup->populated());
}

// What a run leaves behind: a descendant that clears its environment, double-forks into a session
// of its own and ignores SIGTERM; a fork storm that ignores SIGTERM and is still forking when the
// kill comes. Each writes its pids to the file given as $1.
struct Leaver {
  const char* name;
  const char* script;
};

constexpr Leaver kLeavers[] = {
    {"Escapee",
     "(env -i /usr/bin/setsid /bin/sh -c 'trap \"\" TERM; echo $$ >> \"$1\"; exec /bin/sleep 30' x \"$1\" &); "
     "echo ready; exec /bin/sleep 30"},
    {"ForkStorm",
     "trap '' TERM; echo ready; while :; do /bin/sh -c 'echo $$ >> \"$1\"; exec /bin/sleep 2' x \"$1\" & done"},
};

enum class End { stop, remove, quit };

class ContainedRun : public ::testing::TestWithParam<std::tuple<Leaver, End>> {
 protected:
  void SetUp() override { REQUIRE_CGROUP_HOME(home); }

  Recipe recipe(const char* extra = "") {
    auto script = std::string(std::get<Leaver>(GetParam()).script);
    auto leaver = shell_recipe(std::string(extra) + script);
    leaver.args.push_back("x");
    leaver.args.push_back(pids_file.string());
    return leaver;
  }

  std::string cgroup_of(const std::string& id) {
    for (const auto& leader : supervisor.run_leaders()) {
      if (leader.id == id) return leader.cgroup;
    }
    return "";
  }

  std::vector<pid_t> leavers() {
    std::vector<pid_t> pids;
    std::istringstream in(read_bytes(pids_file));
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
  }

  void expect_nothing_left(const std::string& cgroup) {
    EXPECT_FALSE(std::filesystem::exists(cgroup)) << "the run's cgroup is left";
    EXPECT_EQ(child_cgroups(*home), 0);
    auto pids = leavers();
    EXPECT_FALSE(pids.empty());
    // A survivor would have been handed to us, the subreaper, once its parent was ended.
    for (pid_t pid : pids) {
      auto left = read_process(pid);
      EXPECT_FALSE(left && !left->exited() && left->parent == ::getpid()) << pid << " survived";
    }
    EXPECT_EQ(marked_processes(), 0);
    EXPECT_TRUE(eventually([] { return unreaped_children() == 0; }, 2s));
  }

  TempDir dir;
  std::filesystem::path pids_file = dir.path() / "pids";
  std::shared_ptr<const CgroupHome> home = test_cgroup_home();
  Supervisor supervisor{kShortGrace, quiet_shell_env(), contained_in(home)};
};

TEST_P(ContainedRun, NothingSurvivesTheEndOfTheRun) {
  ASSERT_TRUE(supervisor.start("a", recipe(), "a"));
  ASSERT_TRUE(eventually([&] { return log_has(supervisor, "a", "ready") && !leavers().empty(); }));
  auto cgroup = cgroup_of("a");
  ASSERT_FALSE(cgroup.empty());
  switch (std::get<End>(GetParam())) {
    case End::stop: supervisor.stop("a"); break;
    case End::remove: supervisor.forget("a"); break;
    case End::quit: supervisor.shutdown_all(); break;
  }
  expect_nothing_left(cgroup);
}

std::string case_name(const ::testing::TestParamInfo<ContainedRun::ParamType>& info) {
  const auto& [leaver, end] = info.param;
  const char* ends[] = {"Stop", "Remove", "Quit"};
  return std::string(leaver.name) + "_" + ends[static_cast<int>(end)];
}

INSTANTIATE_TEST_SUITE_P(Leavers, ContainedRun,
                         ::testing::Combine(::testing::ValuesIn(kLeavers),
                                            ::testing::Values(End::stop, End::remove, End::quit)),
                         case_name);

// The agent crashes and leaves its escapee behind, again and again, until the monitor gives up:
// every relaunch and the give-up end what the run before left.
TEST(ContainedRuns, RelaunchAndGiveUpEndWhatEachRunLeft) {
  auto home = test_cgroup_home();
  REQUIRE_CGROUP_HOME(home);
  Supervisor supervisor(kShortGrace, quiet_shell_env(), contained_in(home));
  TempDir dir;
  auto pids = dir.path() / "pids";
  auto recipe = shell_recipe(
      "(env -i /usr/bin/setsid /bin/sh -c 'trap \"\" TERM; echo $$ >> \"$1\"; exec /bin/sleep 30' x \"$1\" &); "
      "sleep 0.2; exit 3");
  recipe.args.push_back("x");
  recipe.args.push_back(pids.string());
  ASSERT_TRUE(supervisor.start("a", recipe, "a"));
  ASSERT_TRUE(eventually([&] { return status_of(supervisor, "a")->state.starts_with("errored"); }, 20s));
  // The state reads "errored" as soon as the last exit is seen; what that run left ends after it.
  EXPECT_TRUE(eventually([&] { return child_cgroups(*home) == 0; }, 2s));
  std::istringstream in(read_bytes(pids));
  int escapees = 0;
  for (pid_t pid = 0; in >> pid; ++escapees) {
    auto left = read_process(pid);
    EXPECT_FALSE(left && !left->exited() && left->parent == ::getpid()) << pid << " survived";
  }
  EXPECT_EQ(escapees, static_cast<int>(kGiveUpThreshold));
  EXPECT_TRUE(eventually([] { return unreaped_children() == 0; }, 2s));
}

// The same run read from its cgroup and by walking its tree in /proc.
TEST(ContainedRuns, UsageFromTheCgroupMatchesTheTree) {
  auto home = test_cgroup_home();
  REQUIRE_CGROUP_HOME(home);
  Supervisor supervisor(kShortGrace, quiet_shell_env(), contained_in(home));
  ASSERT_TRUE(supervisor.start(
      "a", shell_recipe("/bin/sleep 30 & /bin/sleep 30 & echo ready; while :; do :; done"), "a"));
  ASSERT_TRUE(eventually([&] { return log_has(supervisor, "a", "ready"); }));
  // The run as the supervisor reads it, and the same run as a tree: the agent's group (the shell
  // and its two sleeps) read from /proc.
  auto read_both = [&] {
    auto leaders = supervisor.run_leaders();
    auto tree = leaders;
    for (auto& leader : tree) {
      leader.cgroup.clear();
      leader.members.clear();
      for (const auto& p : list_processes()) {
        if (p.group == leader.pid) leader.members.push_back(p);
      }
    }
    return std::pair(leaders, tree);
  };
  UsageSampler contained_sampler(0ms), tree_sampler(0ms);
  auto [leaders, trees] = read_both();
  ASSERT_EQ(leaders.size(), 1u);
  EXPECT_FALSE(leaders[0].cgroup.empty());
  auto at = UsageSampler::Clock::now();
  contained_sampler.sample(leaders, at);
  tree_sampler.sample(trees, at);
  std::this_thread::sleep_for(500ms);
  std::tie(leaders, trees) = read_both();
  at = UsageSampler::Clock::now();
  auto contained = contained_sampler.sample(leaders, at);
  auto tree = tree_sampler.sample(trees, at);
  ASSERT_EQ(contained.size(), 1u);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(contained[0].processes, 3u);
  EXPECT_EQ(contained[0].processes, tree[0].processes);
  if (!home->has("memory")) {
    EXPECT_EQ(contained[0].rss_bytes, tree[0].rss_bytes) << "the members' resident memory";
  }
  EXPECT_GT(contained[0].rss_bytes, 0u);
  ASSERT_TRUE(contained[0].cpu_percent && tree[0].cpu_percent);
  EXPECT_GT(*contained[0].cpu_percent, 0.0);
  EXPECT_LT(std::abs(*contained[0].cpu_percent - *tree[0].cpu_percent), 15.0)
      << *contained[0].cpu_percent << " against " << *tree[0].cpu_percent;
}

TEST(RunLimits, SizesReadAndWrittenAsUsersTypeThem) {
  struct Case {
    const char* text;
    std::uint64_t bytes;
    const char* shortest;
  };
  for (const auto& [text, bytes, shortest] : {Case{"4G", 4ULL << 30, "4G"}, Case{"512m", 512ULL << 20, "512M"},
                                              Case{"1.5G", 1536ULL << 20, "1536M"}, Case{"64KiB", 64ULL << 10, "64K"},
                                              Case{"1000", 1000, "1000"}, Case{"2TB", 2ULL << 40, "2T"}}) {
    auto parsed = parse_memory_size(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, bytes) << text;
    EXPECT_EQ(memory_size_text(bytes), shortest);
  }
  for (const char* bad : {"", "G", "0", "-1G", "4X", "4 G", "lots", "99999999999T"}) {
    EXPECT_EQ(parse_memory_size(bad), fail(std::string("memory limit must be a size such as 4G or 512M: ") + bad)) << bad;
  }
}

// A limit whose controller the home lacks is said not to hold, and why; the run starts anyway.
TEST(RunLimits, ALimitWithoutItsControllerIsReportedAsNotApplied) {
  auto home = test_cgroup_home();
  REQUIRE_CGROUP_HOME(home);
  if (home->has("memory") && home->has("pids")) GTEST_SKIP() << "this machine has the controllers";
  Supervisor supervisor(kShortGrace, quiet_shell_env(), contained_in(home));
  auto recipe = shell_recipe("echo up; exec sleep 30");
  recipe.limits = {.memory_bytes = 64ULL << 20, .cpus = std::nullopt, .tasks = 16};
  ASSERT_TRUE(supervisor.start("a", recipe, "a"));
  ASSERT_TRUE(eventually([&] { return log_has(supervisor, "a", "up"); }));
  auto status = status_of(supervisor, "a");
  EXPECT_EQ(status->limits, recipe.limits);
  std::vector<std::string> expected;
  if (!home->has("memory")) expected.push_back("memory limit not applied: " + *home->missing("memory"));
  if (!home->has("pids")) expected.push_back("process limit not applied: " + *home->missing("pids"));
  EXPECT_EQ(status->limits_not_applied, expected);
  EXPECT_EQ(*home->missing("pids"), "the pids controller is not available to the cgroup " + home->path());
  Supervisor tracked(kShortGrace, quiet_shell_env());
  EXPECT_EQ(tracked.limits_not_applied(recipe.limits),
            (std::vector<std::string>{"memory limit not applied: runs are tracked, not contained in cgroups",
                                      "process limit not applied: runs are tracked, not contained in cgroups"}));
}

}  // namespace
}  // namespace reduri
