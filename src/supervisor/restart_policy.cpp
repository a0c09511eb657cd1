/*
 * Pure arithmetic on the rapid-failure count: count_failure updates it from a run's length,
 * after_exit turns it into a decision.
 */
#include "supervisor/restart_policy.h"

#include <limits>

#include "core/backoff.h"

namespace reduri {

using namespace std::chrono_literals;

AfterExit after_exit(std::uint32_t rapid_failures) {
  if (rapid_failures >= kGiveUpThreshold) return {.give_up = true, .notify = true, .delay = 0};
  // Counts 0 and 1 both give step 0; count 4 gives 3, the last before giving up.
  std::uint32_t n = rapid_failures == 0 ? 0 : rapid_failures - 1;
  return {.give_up = false, .notify = rapid_failures <= 1, .delay = next_backoff_secs(n)};
}

// Saturates at the maximum, since wrapping to 0 would restart the series.
std::uint32_t count_failure(std::uint32_t rapid_failures, std::optional<Clock::duration> run) {
  if (run && *run >= 60s) return 0;
  if (run && *run >= 30s) return rapid_failures;
  return rapid_failures == std::numeric_limits<std::uint32_t>::max() ? rapid_failures
                                                                     : rapid_failures + 1;
}

}  // namespace reduri
