/*
 * Hands every caller the same immutable list until it has outlived the limit; a replaced list
 * stays alive for callers still holding it.
 */
#include "supervisor/shared_process_list.h"

namespace reduri {

std::shared_ptr<const std::vector<ProcInfo>> SharedProcessList::recent() {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  if (!processes_ || now - taken_ > max_age_) {
    processes_ = std::make_shared<const std::vector<ProcInfo>>(list_processes());
    taken_ = now;
  }
  return processes_;
}

}  // namespace reduri
