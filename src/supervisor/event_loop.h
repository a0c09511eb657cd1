#pragma once
// EventLoop: the supervisor's one thread. It waits with epoll on every run's output pipes and on a
// descriptor per run's leader that becomes readable when the leader exits (a pidfd, or where the
// kernel has none the SIGCHLD descriptor of os/child_signal.h), and it runs the restart back-off
// timers. Whatever a callback does, it does on this thread: it must never block (no waits for a
// process to die, no locks held for longer than a copy).
//
// Threads: post(), run(), now() and wake() from any thread; watch(), unwatch(), at() and cancel()
// on the loop's own thread only (inside a callback, or through post()/run()). The loop owns its
// epoll and wake-up descriptors; it does not own the descriptors it watches: whoever watches a
// descriptor unwatches it (on the loop's thread) before closing it.
//
// Time comes from a LoopClock, so that tests can move time by hand: a clock moved by hand tells
// the loop (LoopClock::on_move), which then looks at its timers again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "os/unique_fd.h"

namespace reduri {

class LoopClock {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~LoopClock() = default;
  virtual Clock::time_point now() const = 0;
  // A clock that is moved by hand calls `moved` after each move (one loop per clock; an empty
  // function unsets it); the steady clock never does.
  virtual void on_move(std::function<void()> moved) { (void)moved; }
};

// The steady clock.
std::shared_ptr<LoopClock> steady_loop_clock();

class EventLoop {
 public:
  using Clock = LoopClock::Clock;
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;

  // Starts the thread. Throws std::system_error when the epoll or wake-up descriptor cannot be
  // made: the supervisor cannot see a single exit without them.
  explicit EventLoop(std::shared_ptr<LoopClock> clock = steady_loop_clock());
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  // Stops and joins the thread; tasks and timers not run yet are dropped.
  ~EventLoop();

  // Runs `task` on the loop's thread soon, after the tasks posted before it.
  void post(Task task);
  // Runs `task` on the loop's thread and returns once it has run (at once on the loop's thread);
  // what it throws is thrown here.
  void run(const Task& task);
  bool in_loop() const { return std::this_thread::get_id() == thread_.get_id(); }
  Clock::time_point now() const { return clock_->now(); }
  // Makes the loop look at its timers and posted tasks again.
  void wake() const;

  // Calls `on_ready` whenever `fd` is readable, has hung up or failed (level-triggered: as long
  // as it stays so). One watch per descriptor. Throws std::system_error when the kernel refuses
  // (out of memory, the user's limit of watches); a callback that throws is reported on standard
  // error and the loop goes on.
  void watch(int fd, Task on_ready);
  void unwatch(int fd);
  // Runs `task` once `now()` has reached `when`.
  TimerId at(Clock::time_point when, Task task);
  void cancel(TimerId id);

 private:
  void loop(const std::stop_token& stop);
  void run_due_timers();
  void run_posted();
  int wait_ms() const;

  std::shared_ptr<LoopClock> clock_;
  UniqueFd epoll_;
  UniqueFd wakeup_;  // an eventfd: raised by post() and wake()
  std::mutex posted_mutex_;  // guards posted_ only
  std::vector<Task> posted_;
  // Loop thread only: the watches by their serial (the epoll data), the serial of each descriptor.
  std::unordered_map<std::uint64_t, std::shared_ptr<Task>> watches_;
  std::unordered_map<int, std::uint64_t> watched_;
  std::uint64_t next_serial_ = 1;
  std::map<std::pair<Clock::time_point, TimerId>, Task> timers_;
  std::unordered_map<TimerId, Clock::time_point> timer_due_;
  TimerId next_timer_ = 1;
  std::jthread thread_;  // last: starts once everything above is made
};

}  // namespace reduri
