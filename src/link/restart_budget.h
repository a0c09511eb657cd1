#pragma once
// How often something that keeps dying is started again: at most `max` times within any `per`,
// so that a thing that cannot live is not restarted in a loop. Any thread, one owner.

#include <chrono>
#include <cstddef>
#include <deque>

namespace reduri {

class RestartBudget {
 public:
  RestartBudget(std::size_t max, std::chrono::steady_clock::duration per) : max_(max), per_(per) {}

  // True, and counted, when one more restart fits at `now`.
  bool take(std::chrono::steady_clock::time_point now) {
    while (!taken_.empty() && now - taken_.front() >= per_) taken_.pop_front();
    if (taken_.size() >= max_) return false;
    taken_.push_back(now);
    return true;
  }

  std::size_t max() const { return max_; }

 private:
  std::size_t max_;
  std::chrono::steady_clock::duration per_;
  std::deque<std::chrono::steady_clock::time_point> taken_;
};

}  // namespace reduri
