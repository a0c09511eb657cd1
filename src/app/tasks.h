#pragma once
// Runs the blocking work of the asynchronous commands (start, stop, doctor).
//
// Each task gets a thread of its own, so blocking work never queues behind other blocking work:
// several stops that each wait out a grace period run side by side. The reply is called exactly
// once, on the task's thread: with the work's result, or with "{what} task failed: {reason}" when
// the work ended by an exception.
//
// Tasks owns its threads. run() may be called from any thread; the destructor waits for every
// task still running.

#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "app/reply.h"

namespace reduri {

class Tasks {
 public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  ~Tasks();

  void run(std::string what, std::function<Result<Json>()> work, Reply reply);

 private:
  struct Task {
    std::thread thread;
    bool done = false;
  };

  void join_finished();  // callers hold mutex_

  std::mutex mutex_;  // guards tasks_ and each Task::done
  std::list<Task> tasks_;
};

}  // namespace reduri
