// What an ended window process leaves in its process group, with real processes: this test program
// is the subreaper that the supervising process is, and a leader of its own group stands for the
// window process.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "os/proc_tree.h"
#include "os/signals.h"
#include "desktop/window_leftovers.h"
#include "support/main_context.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;

char state_of(pid_t pid) {
  auto process = read_process(pid);
  return process ? process->state : '-';  // '-': reaped
}

struct Family {
  pid_t leader;
  pid_t quick;      // ends by itself once the leader has gone, as WebKit's network process does
  pid_t lingering;  // ignores SIGTERM and never ends by itself

  // Whatever a failed test left.
  ~Family() {
    for (pid_t member : {quick, lingering}) {
      if (member > 0 && ::kill(member, SIGKILL) == 0) ::waitpid(member, nullptr, 0);
    }
  }
};

// The leader starts both in its group, says their ids over a pipe and exits.
Family start_family() {
  int ids[2];
  int leader_gone[2];
  EXPECT_EQ(::pipe(ids), 0);
  EXPECT_EQ(::pipe(leader_gone), 0);
  const pid_t leader = ::fork();
  if (leader == 0) {
    ::setpgid(0, 0);
    ::close(ids[0]);
    const pid_t quick = ::fork();
    if (quick == 0) {
      ::close(leader_gone[1]);
      char byte;
      while (::read(leader_gone[0], &byte, 1) != 0) {
      }
      ::_exit(0);
    }
    const pid_t lingering = ::fork();
    if (lingering == 0) {
      ::close(leader_gone[1]);
      ::signal(SIGTERM, SIG_IGN);
      for (;;) ::pause();
    }
    const pid_t both[] = {quick, lingering};
    [[maybe_unused]] auto written = ::write(ids[1], both, sizeof both);
    ::_exit(0);
  }
  ::close(ids[1]);
  ::close(leader_gone[0]);
  ::close(leader_gone[1]);
  pid_t both[2] = {0, 0};
  EXPECT_EQ(::read(ids[0], both, sizeof both), static_cast<ssize_t>(sizeof both));
  ::close(ids[0]);
  return {.leader = leader, .quick = both[0], .lingering = both[1]};
}

TEST(WindowLeftoversTest, ReapsWhatEndedBeforeItsLeaderWasReapedAndKillsWhatLingers) {
  ASSERT_TRUE(become_child_subreaper());
  const Family family = start_family();
  ASSERT_EQ(::waitpid(family.leader, nullptr, 0), family.leader);
  // Orphaned to us, the quick one has ended: no SIGCHLD will come for it again.
  ASSERT_TRUE(spin_until([&] { return state_of(family.quick) == 'Z'; }));
  ASSERT_EQ(read_process(family.lingering)->parent, ::getpid());

  WindowLeftovers leftovers(200ms);
  leftovers.leader_reaped(family.leader);
  EXPECT_EQ(state_of(family.quick), '-');
  EXPECT_NE(state_of(family.lingering), 'Z');

  // Killed after the grace; reaping it is the orphan reaper's work, which this program lacks.
  EXPECT_TRUE(spin_until([&] { return state_of(family.lingering) == 'Z'; }, 5s));
}

TEST(WindowLeftoversTest, LeavesAGroupWhoseMembersAllEndedAlone) {
  ASSERT_TRUE(become_child_subreaper());
  const Family family = start_family();
  ASSERT_EQ(::waitpid(family.leader, nullptr, 0), family.leader);
  ::kill(family.lingering, SIGKILL);
  ASSERT_TRUE(spin_until([&] { return state_of(family.quick) == 'Z' && state_of(family.lingering) == 'Z'; }));

  WindowLeftovers leftovers(50ms);
  leftovers.leader_reaped(family.leader);
  EXPECT_EQ(state_of(family.quick), '-');
  EXPECT_EQ(state_of(family.lingering), '-');
  EXPECT_FALSE(g_main_context_pending(nullptr)) << "no timer for a group that is gone";
}

}  // namespace
}  // namespace reduri
