#pragma once
// The body of a reader thread: reads one output stream of a launched agent through an 8 KiB
// buffer and appends its lines to the runtime's log under the launch's token, until the stream
// ends or fails, or until a stop is requested: then what the pipe already holds is read, and the
// reader ends even when some process still holds the pipe open. Owns the pipe's read end.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "os/unique_fd.h"
#include "os/wakeup.h"
#include "supervisor/runtime_log.h"

namespace reduri {

// `wakeup` is raised when a stop is requested; it must outlive the reader.
void read_output(std::stop_token stop, UniqueFd stream, const Wakeup& wakeup, std::shared_ptr<LogTable> logs,
                 std::string id, std::uint64_t token);

}  // namespace reduri
