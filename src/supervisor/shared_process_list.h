#pragma once
// One walk of the process table shared by the exit monitors. Every monitor looks at its run's
// processes at each poll; with ten runs, ten walks of /proc a poll cost the application a few
// percent of a core while nothing happens. A walk younger than `max_age` is handed out again, so
// the runs together walk the table about once per `max_age`.
//
// Thread-safe: the mutex guards the last walk and its time, and is held during a walk, so that
// monitors asking at once wait for one walk instead of making their own.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "os/proc_tree.h"

namespace reduri {

class SharedProcessList {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SharedProcessList(Clock::duration max_age) : max_age_(max_age) {}

  // The processes of a walk at most `max_age` old.
  std::shared_ptr<const std::vector<ProcInfo>> recent();

 private:
  const Clock::duration max_age_;
  std::mutex mutex_;
  Clock::time_point taken_;
  std::shared_ptr<const std::vector<ProcInfo>> processes_;
};

}  // namespace reduri
