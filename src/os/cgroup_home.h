#pragma once
// CgroupHome: the cgroup under which the application puts its runs, one child cgroup per run.
// Either a cgroup the user's service manager delegated to us (a scope: we move ourselves into a
// leaf of it and the runs go beside that leaf), or, where there is no such manager, a cgroup of
// our own made in a cgroup v2 hierarchy we may write (containers, CI, root). Nothing outside the
// home is ever written.
//
// The controllers the home's parent hands down (memory, cpu, pids) are turned on for the runs;
// whichever is missing cannot limit a run here, and `missing` says why.
//
// Made once at start-up, before any thread that starts processes; afterwards its methods may be
// called from any thread (they only read its members and make directories in it). The home made
// in a writable hierarchy is removed when the last owner lets go of it, after its runs' cgroups.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "os/cgroup.h"

namespace reduri {

class CgroupHome {
 public:
  // A cgroup of our own named `name` made inside `parent`, a cgroup v2 directory we may write.
  // Errors: "cannot make a cgroup in {parent}: {call}: {description} (os error {n})".
  static Result<CgroupHome> make_in(const std::string& parent, std::string_view name);
  // Our own cgroup in the cgroup v2 hierarchy this process is in (/proc/self/cgroup), made as
  // make_in does. Errors: "no cgroup v2 hierarchy is mounted", or make_in's.
  static Result<CgroupHome> make_in_own_hierarchy(std::string_view name);
  // A cgroup delegated to us that holds this process: moves us into its leaf `leaf` and makes the
  // runs' cgroups beside it. Errors: "cannot use the delegated cgroup {path}: {call}: …".
  static Result<CgroupHome> adopt_delegated(const std::string& path, std::string_view leaf);

  // The cgroup of one run, started empty, with the home's controllers.
  [[nodiscard]] SysResult<Cgroup> make_run(std::string_view name) const;

  const std::string& path() const { return path_; }
  // The controllers the runs have: of "cpu", "memory" and "pids".
  const std::vector<std::string>& controllers() const { return controllers_; }
  bool has(std::string_view controller) const;
  // Why `controller` cannot limit a run here, or none when it can.
  std::optional<std::string> missing(std::string_view controller) const;

 private:
  CgroupHome(std::string path, std::optional<Cgroup> own) : path_(std::move(path)), own_(std::move(own)) {}
  void enable_controllers();

  std::string path_;
  std::optional<Cgroup> own_;  // the home we made ourselves, removed with us; none when delegated
  std::vector<std::string> controllers_;
};

// The cgroup v2 directory this process is in: the cgroup2 mount (/proc/self/mountinfo) joined with
// our path in it (/proc/self/cgroup); none where no cgroup v2 hierarchy is mounted.
[[nodiscard]] std::optional<std::string> own_cgroup_dir();

}  // namespace reduri
