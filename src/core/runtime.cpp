/*
 * Checks a profile against the rules it must meet before it is saved. Each rule adds its own
 * message and none stops the others, so the user sees the problems together and in a fixed order.
 */
#include "core/runtime.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace reduri {

std::string default_permission_mode() { return "bypassPermissions"; }

namespace {

bool is_id_char(char c) {
  // Plain ASCII ranges, independent of the locale; a byte of a non-ASCII letter fails.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

constexpr std::array<std::string_view, 3> kEngines = {"claude", "codex", "grok"};
constexpr std::array<std::string_view, 3> kDeliveries = {"pr", "branch", "patch"};

}  // namespace

std::vector<std::string> Runtime::validate() const {
  std::vector<std::string> problems;
  // A blank id gets this message alone, although a space would break the character rule too.
  if (is_blank(id)) {
    problems.emplace_back("id is required");
  } else if (!std::all_of(id.begin(), id.end(), is_id_char)) {
    problems.emplace_back("id may only contain letters, digits, '_' or '-'");
  }
  if (is_blank(name)) problems.emplace_back("name is required");
  if (!base_url.starts_with("http://") && !base_url.starts_with("https://")) {
    problems.emplace_back("base URL must be http(s)");
  }
  if (is_blank(runtime_id)) problems.emplace_back("runtime id is required");
  if (!is_one_of(engine, kEngines)) problems.emplace_back("engine must be one of claude/codex/grok");
  // An empty delivery is accepted, and build_run_args then omits the option; an empty engine is a
  // problem.
  if (!delivery.empty() && !is_one_of(delivery, kDeliveries)) {
    problems.emplace_back("delivery must be pr/branch/patch");
  }
  // The flags form a chain: allow_dirty needs inplace, which needs use_cwd, which needs a folder.
  // Each rule checks one link, so allow_dirty alone reports just the missing inplace.
  if (inplace && !use_cwd) problems.emplace_back("inplace requires use_cwd");
  if (allow_dirty && !inplace) problems.emplace_back("allow_dirty requires inplace");
  if (use_cwd && is_blank(workdir_root)) {
    problems.emplace_back("a workspace folder is required when \"Use current working dir\" is on");
  }
  if (poll_interval == 0) problems.emplace_back("poll_interval must be a positive number");
  if (poll_max_interval == 0) problems.emplace_back("poll_max_interval must be a positive number");
  if (job_ttl == 0) problems.emplace_back("job_ttl must be a positive number");
  // Equal intervals pass. A maximum of 0 with an interval of 15 is reported twice, here and as not
  // positive.
  if (poll_max_interval < poll_interval) {
    problems.emplace_back("poll_max_interval must be >= poll_interval");
  }
  return problems;
}

}  // namespace reduri
