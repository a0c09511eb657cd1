#pragma once
// The status of one supervised runtime as the front end sees it.

#include <cstdint>
#include <optional>
#include <string>

namespace reduri {

struct Status {
  std::string id;
  std::string state;  // "running", "stopped", "restarting", "restarting: …", "errored: …"
  std::optional<std::uint32_t> pid;
  std::uint32_t restarts = 0;
  std::string activity;  // "executing" or "idle" while exactly "running"; empty otherwise
};

}  // namespace reduri
