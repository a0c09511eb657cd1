// Every process an agent starts is ended with its run, wherever it went: in the agent's group,
// escaped into a session of its own, or orphaned further down; whether the run is tracked or
// contained in a cgroup.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <sstream>

#include "os/owned_children.h"
#include "supervisor/orphan_reaper.h"
#include "os/signals.h"
#include "os/process_start.h"
#include "support/cgroups.h"
#include "support/eventually.h"
#include "support/processes.h"
#include "support/supervision.h"
#include "support/temp_dir.h"
#include "support/files.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;
using namespace test;

constexpr SupervisorTimings kShortGrace{.poll = 20ms, .backoff_unit = 20ms, .grace = 300ms, .activity_window = 20s};

struct Leftover {
  const char* variable;
  const char* line;  // what the leftover prints once it runs
};

constexpr Leftover kLeftovers[] = {
    {"DEMO_GRANDCHILD_MS", "grandchild: still here"},
    {"DEMO_ESCAPE_MS", "escaped: still here"},
    {"DEMO_CHAIN_MS", "chain: great-grandchild here"},
};

enum class Containment { tracked, cgroup };

class AccountingTest : public ::testing::TestWithParam<std::tuple<Leftover, Containment>> {
 protected:
  void SetUp() override {
    if (std::get<Containment>(GetParam()) == Containment::cgroup) REQUIRE_CGROUP_HOME(home);
  }

  const Leftover& leftover() const { return std::get<Leftover>(GetParam()); }

  std::shared_ptr<const CgroupHome> home =
      std::get<Containment>(GetParam()) == Containment::cgroup ? test_cgroup_home() : nullptr;
  Supervisor supervisor{kShortGrace, quiet_shell_env(), contained_in(home)};

  struct Started {
    std::string marker;
    std::string cgroup;  // empty for a tracked run
  };

  // Starts an agent that leaves the parameter's process behind (ignoring SIGTERM, holding the
  // pipes), waits until it runs, and returns the run's marker and cgroup.
  Started start_with_leftover(const std::string& id, EnvMap env = {}) {
    env.emplace(leftover().variable, "30000");
    EXPECT_TRUE(supervisor.start(id, demo_recipe(std::move(env)), id));
    EXPECT_TRUE(eventually([&] { return log_has(supervisor, id, leftover().line); }))
        << ::testing::PrintToString(supervisor.logs(id));
    Started started;
    for (const auto& leader : supervisor.run_leaders()) {
      if (leader.id == id) started = {marker_of(leader.pid), leader.cgroup};
    }
    EXPECT_EQ(started.cgroup.empty(), home == nullptr);
    return started;
  }

  void expect_all_gone(const Started& run) {
    EXPECT_EQ(marked_processes(run.marker), 0) << run.marker;
    EXPECT_TRUE(eventually([] { return unreaped_children() == 0; }, 2s));
    if (!run.cgroup.empty()) {
      EXPECT_FALSE(std::filesystem::exists(run.cgroup)) << "the run's cgroup is left";
    }
  }
};

TEST_P(AccountingTest, StopRemoveAndQuitEndEveryProcess) {
  auto stopped = start_with_leftover("stopped");
  EXPECT_GT(marked_processes(stopped.marker), 1);
  supervisor.stop("stopped");
  EXPECT_EQ(status_of(supervisor, "stopped")->state, "stopped");
  expect_all_gone(stopped);

  auto removed = start_with_leftover("removed");
  supervisor.forget("removed");
  expect_all_gone(removed);

  auto quit = start_with_leftover("quit");
  supervisor.shutdown_all();
  expect_all_gone(quit);
}

TEST_P(AccountingTest, ACrashEndsWhatTheRunLeftBeforeTheRelaunch) {
  auto first = start_with_leftover("a", {{"DEMO_CRASH_AFTER_MS", "300"}});
  ASSERT_TRUE(eventually([&] { return status_of(supervisor, "a")->restarts >= 1; }));
  expect_all_gone(first);
  ASSERT_TRUE(eventually([&] { return status_of(supervisor, "a")->state.starts_with("errored"); }, 20s));
  EXPECT_TRUE(eventually([] { return marked_processes() == 0; }, 2s)) << "the last run of a runtime given up on";
  if (home) {
    EXPECT_TRUE(eventually([&] { return child_cgroups(*home) == 0; }, 2s)) << "the last run's cgroup is left";
  }
}

std::string case_name(const ::testing::TestParamInfo<AccountingTest::ParamType>& info) {
  const auto& [leftover, containment] = info.param;
  return std::string(leftover.variable).substr(5) + (containment == Containment::cgroup ? "_InACgroup" : "_Tracked");
}

INSTANTIATE_TEST_SUITE_P(Leftovers, AccountingTest,
                         ::testing::Combine(::testing::ValuesIn(kLeftovers),
                                            ::testing::Values(Containment::tracked, Containment::cgroup)),
                         case_name);

TEST(Accounting, TheReadersEndWithTheRunEvenWhenAStrangerHoldsThePipes) {
  Supervisor supervisor(kShortGrace, quiet_shell_env());
  // A process that leaves the run's group and drops the marker at once, before anyone looks:
  // it cannot be told from any other orphan, so it is left alone, but it must not keep the
  // run's readers waiting.
  ASSERT_TRUE(supervisor.start("a", shell_recipe("(env -i setsid sleep 30 &); echo ready; exec sleep 30"), "a"));
  ASSERT_TRUE(eventually([&] { return log_has(supervisor, "a", "ready"); }));
  // stop joins the run's readers: it returns only once both have ended.
  auto stopped = std::async(std::launch::async, [&] { supervisor.stop("a"); });
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready) << "a reader waits on the stranger";
  for (const auto& p : list_processes()) {
    if (p.parent == ::getpid() && !p.exited()) ::kill(p.pid, SIGKILL);
  }
  EXPECT_TRUE(eventually([] {
    for (const auto& p : list_processes()) {
      if (p.parent == ::getpid() && p.exited()) ::waitpid(p.pid, nullptr, 0);
    }
    return unreaped_children() == 0;
  }));
}

TEST(Accounting, WhatLeftTheGroupUnmarkedBeforeAnyLookEndsAtQuit) {
  Supervisor supervisor(kShortGrace, quiet_shell_env());
  TempDir dir;
  auto pids = dir.path() / "pids";
  auto recipe = shell_recipe(
      "(env -i /usr/bin/setsid /bin/sh -c 'trap \"\" TERM; echo $$ > \"$1\"; exec /bin/sleep 30' x \"$1\" &); "
      "echo ready; exec /bin/sleep 30");
  recipe.args.push_back("x");
  recipe.args.push_back(pids.string());
  ASSERT_TRUE(supervisor.start("a", recipe, "a"));
  pid_t escapee = 0;
  ASSERT_TRUE(eventually([&] { return (std::istringstream(read_bytes(pids)) >> escapee) && escapee > 0; }));
  supervisor.shutdown_all();
  auto left = read_process(escapee);
  EXPECT_FALSE(left && !left->exited() && left->parent == ::getpid()) << "the escapee survived the quit";
  EXPECT_TRUE(eventually([] { return unreaped_children() == 0; }, 2s));
}

TEST(Accounting, AnOrphanThatIsNotAnAgentsIsNeverSignalled) {
  Supervisor supervisor(kShortGrace, quiet_shell_env());
  // Orphaned to us (the supervisor made us a subreaper) without any run's marker.
  auto helper = start_process({.path = "/bin/sh", .argv = {"sh", "-c", "env -u REDURI_RUN sleep 30 & exit 0"},
                               .env = std::nullopt, .cwd = std::nullopt, .stdin_fd = -1, .stdout_fd = -1,
                               .stderr_fd = -1, .new_group = false});
  ASSERT_TRUE(helper);
  ::waitpid(*helper, nullptr, 0);
  std::optional<ProcInfo> orphan;
  ASSERT_TRUE(eventually([&] {
    for (const auto& p : list_processes()) {
      if (p.parent == ::getpid() && !p.exited()) orphan = p;
    }
    return orphan.has_value();
  }));
  ASSERT_TRUE(supervisor.start("a", demo_recipe(), "a"));
  supervisor.shutdown_all();
  EXPECT_TRUE(read_process(orphan->pid)) << "the stranger was signalled";
  ::kill(orphan->pid, SIGKILL);
  ::waitpid(orphan->pid, nullptr, 0);
}

TEST(Accounting, ALaunchEndsWhatAKilledInstanceLeftButNotWhatALiveOneRuns) {
  Supervisor supervisor(kShortGrace, quiet_shell_env());
  // The shell stands for an instance that was killed: it is gone, what it started still runs.
  // Beside it, a process of a live instance (this one).
  const std::string live = our_marker_prefix() + "9";
  auto killed = start_process({.path = "/bin/sh",
                               .argv = {"sh", "-c", "REDURI_RUN=$$.9 sleep 30 & REDURI_RUN=" + live + " sleep 30 & exit 0"},
                               .env = std::nullopt, .cwd = std::nullopt, .stdin_fd = -1, .stdout_fd = -1,
                               .stderr_fd = -1, .new_group = false});
  ASSERT_TRUE(killed);
  ::waitpid(*killed, nullptr, 0);
  const std::string left = std::to_string(*killed) + ".9";
  ASSERT_TRUE(eventually([&] { return processes_with(kRunMarker, left) == 1 && processes_with(kRunMarker, live) == 1; }));
  supervisor.end_leftovers();
  EXPECT_EQ(processes_with(kRunMarker, left), 0);
  EXPECT_EQ(processes_with(kRunMarker, live), 1);
  supervisor.shutdown_all();  // ends the live one: it carries this instance's marker
  EXPECT_EQ(processes_with(kRunMarker, live), 0);
}

// Orphans are reaped however they were left: one that escaped into a session of its own, and one
// that a shell's `cmd &` left in a group whose leader still runs, exiting before anyone saw it
// under its first parent. Our own children, exited or not, are left to their owners.
TEST(OrphanReaper, ReapsOrphansButNotOurOwnChildren) {
  // The application becomes a subreaper when it makes its supervisor; this test has none.
  ASSERT_TRUE(become_child_subreaper());
  OrphanReaper reaper;
  auto launch = [](const char* script) {
    return *start_process({.path = "/bin/sh", .argv = {"sh", "-c", script}, .env = std::nullopt, .cwd = std::nullopt,
                           .stdin_fd = -1, .stdout_fd = -1, .stderr_fd = -1, .new_group = true});
  };
  pid_t own = launch("exit 7");  // a child of ours that somebody else waits for
  pid_t escaped = launch("setsid sh -c '(sleep 0.3 &); exit 0'; exit 0");
  ::waitpid(escaped, nullptr, 0);
  OwnedChildren::process().remove(escaped);
  pid_t leader = launch("(sleep 0.05 &); exec sleep 30");  // still leads the orphan's group
  // The first look comes once all three have exited: none was seen under another parent.
  ASSERT_TRUE(eventually([] { return unreaped_children() == 3; }, 5s));
  int reaped = 0;
  ASSERT_TRUE(eventually([&] { return (reaped += reaper.look()) == 2; }, 5s));
  EXPECT_EQ(unreaped_children(), 1) << "our own exited child is still there for its owner";
  int status = 0;
  ASSERT_EQ(::waitpid(own, &status, 0), own) << "our own child's status was taken";
  EXPECT_EQ(WEXITSTATUS(status), 7);
  ::kill(leader, SIGKILL);
  ASSERT_EQ(::waitpid(leader, nullptr, 0), leader) << "the running leader was taken";
  OwnedChildren::process().remove(own);
  OwnedChildren::process().remove(leader);
}

// A start and a forget of one id from two threads: whichever comes last decides, and nothing is
// left in between. A forget that arrives while the start is launching (the login shell is slow
// on the first launch) waits for it and then ends it.
TEST(Accounting, StartAndForgetOfOneIdNeverLeaveAnAgentBehind) {
  TempDir dir;
  auto started = dir.path() / "shell-started";
  auto shell = write_script(dir.path() / "slow-shell", "touch '" + started.string() + "'\nsleep 0.02");
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::filesystem::remove(started);
    auto env = std::make_shared<ShellEnv>(ShellEnvOptions{.shell = shell, .wait = 5s, .exe_dir = ""});
    Supervisor supervisor(kShortGrace, env);
    int order = round % 3;  // 0: start first, 1: forget first, 2: as the threads come
    std::thread starter([&] {
      if (order == 1) std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
      (void)supervisor.start("a", shell_recipe("exec sleep 30"), "a");
    });
    if (order == 0) {
      ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); }));
    }
    supervisor.forget("a");
    starter.join();
    auto status = status_of(supervisor, "a");
    if (order == 0) {
      EXPECT_FALSE(status) << "round " << round;
    }
    if (status) {
      ASSERT_TRUE(status->pid);
      EXPECT_TRUE(read_process(static_cast<pid_t>(*status->pid))) << "a running record has its agent";
      supervisor.forget("a");
    }
    EXPECT_EQ(marked_processes(), 0) << "round " << round;
  }
  EXPECT_EQ(unreaped_children(), 0);
}

TEST(Accounting, AStormOfOperationsLeavesEveryRecordTrue) {
  Supervisor supervisor(kShortGrace, quiet_shell_env());
  const std::vector<std::string> ids = {"a", "b", "c", "d"};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (int i = 0; i < 30; ++i) {
        const std::string& id = ids[random() % ids.size()];
        switch (random() % 4) {
          case 0: (void)supervisor.start(id, demo_recipe({{"DEMO_ESCAPE_MS", "30000"}, {"STORM_ID", id}}), id); break;
          case 1: supervisor.stop(id); break;
          case 2: supervisor.forget(id); break;
          default: (void)supervisor.all_status();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& id : ids) {
    auto status = status_of(supervisor, id);
    auto of_id = [&] { return processes_with("STORM_ID", id); };
    if (status && status->state == "running") {
      EXPECT_TRUE(read_process(static_cast<pid_t>(*status->pid))) << id;
      EXPECT_TRUE(eventually([&] { return of_id() == 2; })) << id << ": the agent and its escapee";
    } else {
      if (status) {
        EXPECT_EQ(status->pid, std::nullopt) << id;
      }
      EXPECT_EQ(of_id(), 0) << id;
    }
  }
  supervisor.shutdown_all();
  EXPECT_EQ(marked_processes(), 0);
  EXPECT_TRUE(eventually([] { return unreaped_children() == 0; }, 2s));
}

}  // namespace
}  // namespace reduri
