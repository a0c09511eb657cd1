#include "supervisor/shared_process_list.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace reduri {
namespace {

bool lists(const std::vector<ProcInfo>& processes, pid_t pid) {
  return std::ranges::any_of(processes, [pid](const ProcInfo& p) { return p.pid == pid; });
}

// A child that waits to be killed.
pid_t start_child() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  return pid;
}

void end_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Within its age a walk is handed out again, so a process started since is not in it; an older
// walk is replaced by a new one that lists it.
TEST(SharedProcessList, HandsOutOneWalkUntilItIsTooOld) {
  SharedProcessList young(std::chrono::hours(1));
  SharedProcessList old(std::chrono::milliseconds(0));
  auto first = young.recent();
  old.recent();
  pid_t child = start_child();
  auto again = young.recent();
  EXPECT_EQ(again, first);
  EXPECT_FALSE(lists(*again, child));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(lists(*old.recent(), child));
  end_child(child);
}

}  // namespace
}  // namespace reduri
