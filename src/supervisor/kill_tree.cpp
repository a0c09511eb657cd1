#include <csignal>
#include <thread>

#include "supervisor/supervisor.h"

namespace reduri {

namespace {

using namespace std::chrono_literals;

// True when the leader exited before the deadline; false at the deadline or when polling fails.
bool exits_by(Child& child, Clock::time_point deadline) {
  while (true) {
    ChildPoll poll = child.poll();
    if (poll != ChildPoll::running) return poll == ChildPoll::exited;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace

void kill_tree(Child& child, std::chrono::milliseconds grace) {
  child.signal_group(SIGTERM);
  if (!exits_by(child, Clock::now() + grace)) child.signal_group(SIGKILL);
  child.wait();
}

}  // namespace reduri
