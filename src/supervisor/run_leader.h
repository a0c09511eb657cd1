#pragma once
// A live run as its figures are read: the runtime, the agent that leads it and the processes of
// the run (containment.h), which include those that left the agent's group and tree.

#include <sys/types.h>

#include <string>
#include <vector>

#include "os/proc_tree.h"

namespace reduri {

struct RunLeader {
  std::string id;
  pid_t pid = 0;
  std::vector<ProcInfo> members;  // as read for this request, the leader first while it runs
  std::string cgroup{};           // the run's cgroup directory, where it has one (its usage is read there)
};

}  // namespace reduri
