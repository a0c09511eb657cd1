#pragma once
// The body of a reader thread: reads one output stream of a launched agent through an 8 KiB
// buffer and appends its lines to the runtime's log under the launch's token, until the stream
// ends or fails. Owns the pipe's read end.

#include <cstdint>
#include <memory>
#include <string>

#include "supervisor/runtime_log.h"
#include "supervisor/unique_fd.h"

namespace reduri {

void spawn_reader(UniqueFd stream, std::shared_ptr<LogTable> logs, std::string id,
                  std::uint64_t token);

}  // namespace reduri
