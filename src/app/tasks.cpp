/*
 * Starts a thread for each piece of work, answers from it and joins finished threads at the next
 * call. Exceptions from the work become error results, since one leaving a thread would end the
 * process.
 */
#include "app/tasks.h"

#include <exception>
#include <memory>
#include <system_error>

#include <fmt/format.h>

namespace reduri {

namespace {

Result<Json> run_work(const std::string& what, const std::function<Result<Json>()>& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return fail(fmt::format("{} task failed: {}", what, e.what()));
  } catch (...) {
    return fail(fmt::format("{} task failed: unknown exception", what));
  }
}

}  // namespace

Tasks::~Tasks() {
  std::list<Task> running;
  {
    std::lock_guard lock(mutex_);
    running.swap(tasks_);
  }
  // Joined without the mutex, which a running task still needs to set done. swap() keeps the list
  // nodes, so the reference each task holds stays valid.
  for (auto& task : running) task.thread.join();
}

void Tasks::join_finished() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    it = tasks_.erase(it);
  }
}

void Tasks::run(std::string what, std::function<Result<Json>()> work, Reply reply) {
  struct Job {
    std::string what;
    std::function<Result<Json>()> work;
    Reply reply;
  };
  // Shared with the thread, so the reply is still at hand when the thread cannot be started.
  auto job = std::make_shared<Job>(Job{std::move(what), std::move(work), std::move(reply)});

  // Held until task.thread is assigned, so a fast task cannot set done, and be joined, before
  // that.
  std::lock_guard lock(mutex_);
  join_finished();
  Task& task = tasks_.emplace_back();
  try {
    task.thread = std::thread([this, &task, job] {
      job->reply(run_work(job->what, job->work));
      std::lock_guard done_lock(mutex_);
      task.done = true;
    });
  } catch (const std::system_error& e) {
    tasks_.pop_back();
    job->reply(fail(fmt::format("{} task failed: {}", job->what, e.what())));
  }
}

}  // namespace reduri
