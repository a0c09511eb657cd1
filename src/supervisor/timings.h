#pragma once
// The supervisor's delays. The defaults are the product's; tests shorten them.

#include <chrono>

namespace reduri {

struct SupervisorTimings {
  std::chrono::milliseconds poll{700};             // a failed relaunch is counted this much later
  std::chrono::milliseconds backoff_unit{1000};    // one second of the restart back-off
  std::chrono::milliseconds grace{3000};           // SIGTERM → SIGKILL
  std::chrono::milliseconds activity_window{20000};  // output after a claim counts as executing
};

}  // namespace reduri
