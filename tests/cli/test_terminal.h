#pragma once
// A terminal in memory for the terminal client: what it writes is kept, and the work it posts or
// schedules runs on the test's thread when the test pumps it, as the application's main loop would.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/terminal.h"

namespace reduri::test {

class TestTerminal : public Terminal {
 public:
  using Clock = std::chrono::steady_clock;

  void out(std::string_view bytes) override { out_ += bytes; }
  void err(std::string_view bytes) override { err_ += bytes; }
  void finish(int status) override { status_ = status; }
  bool colour() const override { return false; }
  bool is_terminal() const override { return terminal_; }
  void set_terminal(bool terminal) { terminal_ = terminal; }
  void post(std::function<void()> work) override { add(Clock::now(), std::move(work)); }
  void after(std::chrono::milliseconds delay, std::function<void()> work) override {
    add(Clock::now() + delay, std::move(work));
  }

  // Runs what is due, on this thread, until `done` holds; false when `limit` passed first.
  bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (Clock::now() >= deadline) return false;
      auto due = std::find_if(queue_.begin(), queue_.end(), [](const Timed& t) { return t.at <= Clock::now(); });
      if (due == queue_.end()) {
        changed_.wait_for(lock, std::chrono::milliseconds(10));
        continue;
      }
      auto work = std::move(due->work);
      queue_.erase(due);
      lock.unlock();
      work();
    }
    return true;
  }
  bool pump_to_end() { return pump_until([this] { return status_.has_value(); }); }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  std::optional<int> status() const { return status_; }

 private:
  struct Timed {
    Clock::time_point at;
    std::function<void()> work;
  };
  void add(Clock::time_point at, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    queue_.push_back({at, std::move(work)});
    changed_.notify_all();
  }

  std::mutex mutex_;  // guards queue_: post() comes from the executor's workers
  std::condition_variable changed_;
  std::deque<Timed> queue_;
  std::string out_, err_;
  std::optional<int> status_;
  bool terminal_ = false;
};

}  // namespace reduri::test
