#pragma once
// The restart policy: how an agent's exits are counted, how long the back-off before its relaunch
// lasts, when the user is told and when the supervisor gives up. Pure functions; the supervisor's
// exit handling (supervisor_exits.cpp) applies them.

#include <chrono>
#include <cstdint>
#include <optional>

#include "supervisor/runtime_log.h"

namespace reduri {

inline constexpr std::uint32_t kGiveUpThreshold = 5;

// The rapid-failure count after a run of length `run` (none: the process never started): below
// 30 s adds one, from 60 s on starts again at zero, in between leaves it.
std::uint32_t count_failure(std::uint32_t rapid_failures, std::optional<Clock::duration> run);

// What follows an exit: with `rapid_failures` counted (count_failure), the supervisor gives up at
// kGiveUpThreshold; otherwise it waits `delay` back-off units, and notifies when the count is 1
// or less (the first failure of a series, or a long run that ended).
struct AfterExit {
  bool give_up = false;
  bool notify = false;
  std::uint64_t delay = 0;  // in back-off units (seconds in the product)
};
AfterExit after_exit(std::uint32_t rapid_failures);

}  // namespace reduri
