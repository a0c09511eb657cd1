#pragma once
// A live run as its figures are read: the runtime, the agent that leads it and the processes the
// run was last seen to own (run.h), which include those that left the agent's group and tree, or,
// for a run contained by the kernel, its cgroup.

#include <sys/types.h>

#include <string>
#include <vector>

namespace reduri {

struct RunLeader {
  std::string id;
  pid_t pid = 0;
  std::vector<pid_t> members;  // as of the run's last look; may hold pids that have ended since
  std::string cgroup{};        // the run's cgroup directory; empty for a tracked run
};

}  // namespace reduri
