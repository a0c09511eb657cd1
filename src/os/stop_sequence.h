#pragma once
// How the processes of a run are ended, as data: each step sends its signal to every process of
// the run that is still there and waits up to its grace for them to be gone; the next step follows
// at the end of the grace. The stop is over once no process of the run is left, reaped included.

#include <csignal>
#include <chrono>
#include <vector>

namespace reduri {

struct StopStep {
  int signal = SIGTERM;
  std::chrono::milliseconds grace{0};
};

using StopSequence = std::vector<StopStep>;

// SIGKILL cannot be ignored, but a process in uninterruptible sleep dies only when it wakes: the
// last step's wait is bounded so that a stuck disk cannot hold a stop for ever.
inline constexpr std::chrono::milliseconds kKillWait{10000};

// SIGTERM with `grace`, then SIGKILL.
inline StopSequence stop_sequence(std::chrono::milliseconds grace) {
  return {{SIGTERM, grace}, {SIGKILL, kKillWait}};
}

}  // namespace reduri
