#pragma once
// A loop clock that moves only when a test moves it, and then tells its loop.

#include <functional>
#include <mutex>

#include "supervisor/event_loop.h"

namespace reduri::test {

class FakeClock final : public LoopClock {
 public:
  Clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void on_move(std::function<void()> moved) override {
    std::lock_guard lock(mutex_);
    moved_ = std::move(moved);
  }
  void advance(Clock::duration by) {
    std::function<void()> moved;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      moved = moved_;
    }
    if (moved) moved();
  }

 private:
  mutable std::mutex mutex_;  // guards now_ and moved_
  Clock::time_point now_{std::chrono::hours(1)};
  std::function<void()> moved_;
};

}  // namespace reduri::test
