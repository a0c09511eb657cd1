#include <csignal>
#include <thread>

#include "supervisor/supervisor.h"

namespace reduri {

namespace {

using namespace std::chrono_literals;

// True while some child is still running (the ones that exited or cannot be polled are skipped).
bool any_running(std::vector<Child>& children) {
  for (Child& child : children) {
    if (child.poll() == ChildPoll::running) return true;
  }
  return false;
}

std::vector<Child> take_all(ProcTable& table) {
  std::vector<Child> children;
  std::lock_guard lock(table.mutex);
  for (auto& [id, proc] : table.procs) {
    if (auto child = take_for_stop(proc)) children.push_back(std::move(*child));
  }
  return children;
}

}  // namespace

void Supervisor::shutdown_all() {
  std::vector<Child> children = take_all(*procs_);
  for (Child& child : children) child.signal_group(SIGTERM);
  auto deadline = Clock::now() + timings_.grace;
  while (Clock::now() < deadline && any_running(children)) std::this_thread::sleep_for(50ms);
  // Also the groups whose leader exited: whatever the agent left behind dies with us.
  for (Child& child : children) child.signal_group(SIGKILL);
  for (Child& child : children) child.wait();
}

}  // namespace reduri
