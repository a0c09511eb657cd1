#pragma once
// Cgroup owns one cgroup v2 directory that the application made: the home of its runs, or one
// run's. A process started inside a cgroup (process_start.h) cannot leave it, and writing
// cgroup.kill ends every process in it, including those that fork while the kill goes on: what a
// run leaves behind stays in reach however it detaches itself.
//
// The directory is held open: the descriptor is what a start inside it takes. The destructor of a
// Cgroup that still owns its directory ends whatever is in it (cgroup.kill), waits until the
// kernel reports it empty and removes it.
//
// Move-only. One thread at a time uses a Cgroup; the free functions read a cgroup by its path and
// may be called from any thread.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/sys_error.h"
#include "os/unique_fd.h"

namespace reduri {

class Cgroup {
 public:
  // Makes the directory `name` in the cgroup directory `parent` and opens it.
  [[nodiscard]] static SysResult<Cgroup> make(const std::string& parent, std::string_view name);

  Cgroup(Cgroup&& other) noexcept = default;
  Cgroup& operator=(Cgroup&& other) noexcept;
  Cgroup(const Cgroup&) = delete;
  Cgroup& operator=(const Cgroup&) = delete;
  ~Cgroup();

  const std::string& path() const { return path_; }
  // The open directory, for starting a process inside it.
  int fd() const { return dir_.get(); }

  // The processes in it now (cgroup.procs).
  std::vector<pid_t> processes() const;
  // Whether any process is in it or below it (cgroup.events); a process that has exited and
  // waits to be reaped no longer counts.
  bool populated() const;
  // Sends `signal` to each process in it now.
  void signal_all(int signal) const;
  // SIGKILL to every process in it and below it, and to each one forked during the kill.
  [[nodiscard]] SysResult<void> kill() const;
  // Waits until it is empty or `limit` has passed; true when it is empty.
  bool wait_empty(std::chrono::milliseconds limit) const;

  // The text of one of its files ("cpu.stat"); none when the file is not there or cannot be read.
  std::optional<std::string> read(std::string_view file) const;
  [[nodiscard]] SysResult<void> write(std::string_view file, std::string_view text) const;

  // Removes the directory (it must be empty of processes and child cgroups).
  [[nodiscard]] SysResult<void> remove();

 private:
  Cgroup(std::string path, UniqueFd dir) : path_(std::move(path)), dir_(std::move(dir)) {}
  void release();

  std::string path_;
  UniqueFd dir_;  // no descriptor once removed or moved from
};

// What the kernel counts for a cgroup and everything below it, read by its path.
struct CgroupFigures {
  std::uint64_t cpu_usec = 0;                  // cpu.stat usage_usec
  std::optional<std::uint64_t> memory_bytes;   // memory.current, where the memory controller is on
  std::vector<pid_t> processes;                // cgroup.procs
};

// None when the cgroup is gone (or its files cannot be read).
[[nodiscard]] std::optional<CgroupFigures> read_cgroup_figures(const std::string& path);

// The value of `key` in a flat "key value" file such as cpu.stat or cgroup.events.
[[nodiscard]] std::optional<std::uint64_t> keyed_value(std::string_view text, std::string_view key);

}  // namespace reduri
