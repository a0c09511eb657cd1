#pragma once
// A cgroup home for the tests in the cgroup v2 hierarchy this test program is in, when it may write
// there; the tests that need one skip themselves on a machine without it.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "os/cgroup_home.h"
#include "supervisor/cgroup_containment.h"
#include "supervisor/supervisor.h"

namespace reduri::test {

// A fresh home each call (so one test's leftovers cannot hide in another's), or none.
inline std::shared_ptr<const CgroupHome> test_cgroup_home() {
  static std::atomic<int> made{0};
  auto home = CgroupHome::make_in_own_hierarchy("reduri-test." + std::to_string(::getpid()) + "." +
                                                std::to_string(made++));
  if (!home) return nullptr;
  return std::make_shared<const CgroupHome>(std::move(*home));
}

// The cgroups in `home` now: the runs' that have not been removed.
inline int child_cgroups(const CgroupHome& home) {
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) found += entry.is_directory();
  return found;
}

// A supervisor's base that contains its runs in `home`, or tracks them without one.
inline SupervisorBase contained_in(std::shared_ptr<const CgroupHome> home) {
  SupervisorBase base;
  if (home) base.containment = std::make_shared<CgroupContainment>(std::move(home));
  return base;
}

#define REQUIRE_CGROUP_HOME(home) \
  if (!(home)) GTEST_SKIP() << "no writable cgroup v2 hierarchy on this machine"

}  // namespace reduri::test
