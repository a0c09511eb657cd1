#pragma once
// Lines handed to a log table the way a run's reader hands them over.

#include <cstdint>
#include <string>
#include <vector>

#include "supervisor/runtime_log.h"

namespace reduri::test {

// `lines` as one read of the launch that holds `token`.
inline void push(LogTable& table, const std::string& id, std::uint64_t token, const std::vector<std::string>& lines) {
  LineBatch batch;
  for (const auto& line : lines) batch.add(line);
  log_push(table, id, token, batch);
}

}  // namespace reduri::test
