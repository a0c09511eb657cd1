#pragma once
// Limits on what one run may use, enforced by the kernel through the run's cgroup: memory (the
// most it may hold, memory.max), CPU (a quota in cores, cpu.max) and the number of processes
// (pids.max). Each applies only where the cgroup has its controller; the others are reported, in a
// sentence each, so that the user learns which limit does not hold and why.
//
// Plain values and functions; callable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "os/cgroup.h"
#include "os/cgroup_home.h"

namespace reduri {

// cpu.max's period, and the smallest quota the kernel takes in it (1 ms): a CPU limit below
// kMinCpus cores cannot be written.
inline constexpr std::uint64_t kCpuPeriodUsec = 100000;
inline constexpr std::uint64_t kMinCpuQuotaUsec = 1000;
inline constexpr double kMinCpus = static_cast<double>(kMinCpuQuotaUsec) / static_cast<double>(kCpuPeriodUsec);

struct RunLimits {
  std::optional<std::uint64_t> memory_bytes;
  std::optional<double> cpus;  // cores, at least kMinCpus
  std::optional<std::uint64_t> tasks;

  bool empty() const { return !memory_bytes && !cpus && !tasks; }
  bool operator==(const RunLimits&) const = default;
};

// "4G", "512M", "1.5G", "64K" or a number of bytes (powers of 1024; a trailing "B" or "iB" is
// allowed). Errors: "memory limit must be a size such as 4G or 512M: {text}".
[[nodiscard]] Result<std::uint64_t> parse_memory_size(std::string_view text);
// The shortest exact form: "4G", "1536M", "1000".
[[nodiscard]] std::string memory_size_text(std::uint64_t bytes);

// Why each limit that is set cannot apply to runs in `home` (none: the runs are tracked, not
// contained), e.g. "memory limit not applied: the memory controller is not available to the cgroup
// {path}". Empty when every limit that is set holds.
[[nodiscard]] std::vector<std::string> limits_not_applied(const RunLimits& limits, const CgroupHome* home);

// Writes the limits that `home` can enforce into `cgroup`, before anything runs in it.
[[nodiscard]] SysResult<void> apply_limits(const Cgroup& cgroup, const CgroupHome& home, const RunLimits& limits);

// How many times the kernel ended a process of the cgroup for going over its memory limit
// (memory.events oom_kill); 0 where there is no memory controller.
[[nodiscard]] std::uint64_t memory_limit_kills(const Cgroup& cgroup);

}  // namespace reduri
