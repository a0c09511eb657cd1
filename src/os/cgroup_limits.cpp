/*
 * Turns limits between text, numbers and cgroup files. parse_memory_size reads a size into bytes
 * and memory_size_text writes one back. For a run, limits_not_applied and apply_limits split the
 * same set of limits by the same test, home.has(): what the home's controllers can enforce is
 * written to the cgroup, and the rest becomes a sentence each. memory_limit_kills reads the
 * kernel's count back from the run's cgroup.
 */
#include "os/cgroup_limits.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace reduri {

namespace {

struct Unit {
  char letter;
  std::uint64_t bytes;
};
constexpr Unit kUnits[] = {{'T', 1ULL << 40}, {'G', 1ULL << 30}, {'M', 1ULL << 20}, {'K', 1ULL << 10}};

// "iB" is tried before "B", or "4GiB" would become "4Gi" and be refused. A text that is only a
// suffix is left whole, and then fails as a number.
std::string_view without_suffix(std::string_view text) {
  for (std::string_view suffix : {"iB", "B"}) {
    if (text.size() > suffix.size() && text.ends_with(suffix)) return text.substr(0, text.size() - suffix.size());
  }
  return text;
}

// With a home, call this only for a controller it lacks: missing() gives none for one that is
// present, and the result is dereferenced unchecked.
std::string not_applied(std::string_view limit, std::string_view controller, const CgroupHome* home) {
  if (!home) return fmt::format("{} limit not applied: runs are tracked, not contained in cgroups", limit);
  return fmt::format("{} limit not applied: {}", limit, *home->missing(controller));
}

}  // namespace

Result<std::uint64_t> parse_memory_size(std::string_view text) {
  auto refuse = [&] { return fail(fmt::format("memory limit must be a size such as 4G or 512M: {}", text)); };
  std::string_view number = without_suffix(text);
  std::uint64_t unit = 1;
  if (!number.empty()) {
    char last = static_cast<char>(std::toupper(static_cast<unsigned char>(number.back())));
    for (const Unit& u : kUnits) {
      if (last == u.letter) {
        unit = u.bytes;
        number.remove_suffix(1);
      }
    }
  }
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The whole text must be used up, so "4 G" and "4Gx" are refused, as is a bare "G", which leaves
  // no number. Writing !(value > 0) also refuses NaN, which from_chars can parse.
  if (number.empty() || error != std::errc() || end != number.data() + number.size() || !(value > 0) ||
      value * static_cast<double>(unit) >= 1.8e19) {
    return refuse();
  }
  return static_cast<std::uint64_t>(std::llround(value * static_cast<double>(unit)));
}

std::string memory_size_text(std::uint64_t bytes) {
  // Units run from largest to smallest and must divide exactly: 1610612736 is no whole number of
  // G, so it gives "1536M". Zero matches no unit and prints as "0".
  for (const Unit& u : kUnits) {
    if (bytes >= u.bytes && bytes % u.bytes == 0) return fmt::format("{}{}", bytes / u.bytes, u.letter);
  }
  return std::to_string(bytes);
}

std::vector<std::string> limits_not_applied(const RunLimits& limits, const CgroupHome* home) {
  std::vector<std::string> reasons;
  if (limits.memory_bytes && !(home && home->has("memory"))) reasons.push_back(not_applied("memory", "memory", home));
  if (limits.cpus && !(home && home->has("cpu"))) reasons.push_back(not_applied("CPU", "cpu", home));
  if (limits.tasks && !(home && home->has("pids"))) reasons.push_back(not_applied("process", "pids", home));
  return reasons;
}

// Stops at the first required write that fails and returns its error; limits written before it
// stay in place. The swap and group-kill settings may fail without failing the call.
SysResult<void> apply_limits(const Cgroup& cgroup, const CgroupHome& home, const RunLimits& limits) {
  if (limits.memory_bytes && home.has("memory")) {
    // Without swap a run over its limit is ended instead of slowing the whole machine down.
    if (auto written = cgroup.write("memory.max", std::to_string(*limits.memory_bytes)); !written) return written;
    (void)cgroup.write("memory.swap.max", "0");
    // The whole run ends together: an agent whose helper was killed is not left half there.
    (void)cgroup.write("memory.oom.group", "1");
  }
  if (limits.cpus && home.has("cpu")) {
    // Cores become microseconds of CPU time per period: 1.5 cores give 150000, written as "150000
    // 100000".
    auto quota = static_cast<std::uint64_t>(std::llround(*limits.cpus * static_cast<double>(kCpuPeriodUsec)));
    if (auto written = cgroup.write("cpu.max", fmt::format("{} {}", quota, kCpuPeriodUsec)); !written) return written;
  }
  if (limits.tasks && home.has("pids")) {
    if (auto written = cgroup.write("pids.max", std::to_string(*limits.tasks)); !written) return written;
  }
  return {};
}

std::uint64_t memory_limit_kills(const Cgroup& cgroup) {
  auto events = cgroup.read("memory.events");
  return events ? keyed_value(*events, "oom_kill").value_or(0) : 0;
}

}  // namespace reduri
