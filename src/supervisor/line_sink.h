#pragma once
// Where the captured lines go besides the ring: the start of each run with the secrets it was
// given (values that must not be kept), every batch of lines that a runtime's log accepted,
// with the runtime's id, the launch token of the run that printed them and when they were read;
// and the end of each run, once its last line was handed over.
//
// run_started() is called by the launch, before the run's first line is read, on the launching
// thread. take() is called on the supervisor's event loop thread (log_push), after the log table's mutex is
// released, once per read that completed lines. It must not wait for the disk or for anything
// slow: every agent's capture waits for it. run_ended() is called once per run, on the thread that
// ended it (a stop's, an ender's, the shutdown's), with no table lock held; it must return at once
// as well.
// The sink is set on the log table before the first launch and lives as long as the table.

#include <cstdint>
#include <string>
#include <vector>

#include "supervisor/line_batch.h"

namespace reduri {

class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void run_started(const std::string& id, std::uint64_t token, const std::vector<std::string>& secrets) = 0;
  virtual void take(const std::string& id, std::uint64_t token, std::int64_t read_at_ms, const LineBatch& lines) = 0;
  virtual void run_ended(const std::string& id, std::uint64_t token) = 0;
};

}  // namespace reduri
