#pragma once
// Runs the blocking work of the asynchronous commands on a few worker threads.
//
// Work is handed in with a lane: the id of the runtime it acts on, or no lane. Work of one lane
// runs one piece at a time, in the order it was handed in, so operations on one runtime never
// interleave; work of other lanes, and work without a lane, runs beside it on the other workers.
// At most `workers` pieces run at once; the rest wait their turn. Workers are started when work
// first needs one and stay until shutdown.
//
// Every piece of work is answered exactly once through its Reply, on the worker's thread: with the
// work's result, or "{what} task failed: {reason}" when the work threw. Once shutdown() has begun,
// work is refused with "the application is quitting": what is handed in from then on, and what
// was still waiting, is answered so on the calling thread, and nothing starts any more.
// At most `max_waiting` pieces wait for a worker or their lane at once: more work is refused with
// "{what} task refused: {max_waiting} tasks are waiting already", on the calling thread, so that a
// caller that hands in work faster than it is done (a window calling in a loop) cannot grow the
// queue without end.
//
// run() may be called from any thread, a worker's included. shutdown() waits for the work that is
// running and joins every worker; it is called by the owner before whatever the work uses goes
// away, and by the destructor. Lock: `mutex_` guards the queues and the flags; no work and no
// reply runs under it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/reply.h"

namespace reduri {

class Executor {
 public:
  using Work = std::function<Result<Json>()>;

  static constexpr std::size_t kDefaultWorkers = 4;
  static constexpr std::size_t kDefaultMaxWaiting = 1024;
  static constexpr char kQuitting[] = "the application is quitting";

  explicit Executor(std::size_t workers = kDefaultWorkers, std::size_t max_waiting = kDefaultMaxWaiting)
      : max_workers_(workers), max_waiting_(max_waiting) {}
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  ~Executor() { shutdown(); }

  // `lane` empty: no ordering with other work. `what` names the work in a failure's message.
  void run(std::string lane, std::string what, Work work, Reply reply);

  void shutdown();

 private:
  struct Job {
    std::string lane;
    std::string what;
    Work work;
    Reply reply;
  };

  void work_loop();
  void finished(const std::string& lane);  // callers hold mutex_
  void start_worker_if_needed();           // callers hold mutex_

  const std::size_t max_workers_;
  const std::size_t max_waiting_;
  std::size_t waiting_ = 0;  // in ready_ and in lanes_
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  std::deque<Job> ready_;                            // may start now
  std::map<std::string, std::deque<Job>> lanes_;    // a lane with work running: what waits behind it
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool quitting_ = false;
};

}  // namespace reduri
