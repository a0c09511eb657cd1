/*
 * Queues work for threads started on demand and keeps the work of one lane in order. A job goes to
 * ready_, where a free worker may take it, or waits in lanes_ behind an earlier job of its lane;
 * when that one ends, finished() moves the next across. The queues and counters change under
 * mutex_, which a worker lets go while it runs a job.
 */
#include "app/executor.h"

#include <exception>
#include <system_error>

#include <fmt/format.h>

namespace reduri {

namespace {

Result<Json> run_guarded(const std::string& what, const Executor::Work& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    return fail(fmt::format("{} task failed: {}", what, e.what()));
  } catch (...) {
    return fail(fmt::format("{} task failed: unknown exception", what));
  }
}

}  // namespace

void Executor::run(std::string lane, std::string what, Work work, Reply reply) {
  Job job{std::move(lane), std::move(what), std::move(work), std::move(reply)};
  std::string refused = kQuitting;
  {
    std::lock_guard lock(mutex_);
    if (!quitting_ && waiting_ < max_waiting_) {
      ++waiting_;
      // An entry in lanes_ marks the lane as busy, even with an empty queue. Of two jobs for lane
      // "a", the first inserts the entry and becomes ready; the second finds it and waits behind.
      if (job.lane.empty() || lanes_.try_emplace(job.lane).second) {
        ready_.push_back(std::move(job));
        start_worker_if_needed();
        ready_cv_.notify_one();
      } else {
        lanes_[job.lane].push_back(std::move(job));
      }
      return;
    }
    if (!quitting_) refused = fmt::format("{} task refused: {} tasks are waiting already", job.what, max_waiting_);
  }
  job.reply(fail(refused));
}

// A worker is started while there is more work ready than idle workers to take it. One that cannot
// be started leaves the work to those there are; with none at all, the work would wait for ever,
// so it is answered now.
void Executor::start_worker_if_needed() {
  // With one idle worker and one ready job nothing is started; a second ready job calls for
  // another worker, up to max_workers_.
  if (idle_ >= ready_.size() || workers_.size() >= max_workers_) return;
  try {
    workers_.emplace_back([this] { work_loop(); });
    // Counted here, under the lock, before the new thread can take a job and subtract itself.
    ++idle_;
  } catch (const std::system_error& e) {
    if (!workers_.empty()) return;
    Job job = std::move(ready_.back());
    ready_.pop_back();
    --waiting_;
    if (!job.lane.empty()) lanes_.erase(job.lane);
    job.reply(fail(fmt::format("{} task failed: {}", job.what, e.what())));
  }
}

void Executor::work_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_cv_.wait(lock, [this] { return quitting_ || !ready_.empty(); });
    if (quitting_) return;
    Job job = std::move(ready_.front());
    ready_.pop_front();
    --waiting_;
    --idle_;
    lock.unlock();
    job.reply(run_guarded(job.what, job.work));
    const std::string lane = std::move(job.lane);
    job = {};  // the work's captures go before the lane's next piece may start
    lock.lock();
    ++idle_;
    if (!lane.empty()) finished(lane);
  }
}

void Executor::finished(const std::string& lane) {
  auto waiting = lanes_.find(lane);
  // shutdown() may have cleared the lanes while this job ran.
  if (waiting == lanes_.end()) return;
  if (waiting->second.empty()) {
    lanes_.erase(waiting);
    return;
  }
  ready_.push_back(std::move(waiting->second.front()));
  waiting->second.pop_front();
  ready_cv_.notify_one();
}

void Executor::shutdown() {
  std::vector<Job> refused;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    for (auto& job : ready_) refused.push_back(std::move(job));
    for (auto& [lane, jobs] : lanes_) {
      for (auto& job : jobs) refused.push_back(std::move(job));
    }
    ready_.clear();
    lanes_.clear();
    waiting_ = 0;
    // Taken out under the lock but joined after it, since a worker needs mutex_ to finish; a
    // second shutdown() finds none to join.
    workers.swap(workers_);
    ready_cv_.notify_all();
  }
  for (auto& job : refused) job.reply(fail(kQuitting));
  for (auto& worker : workers) worker.join();
}

}  // namespace reduri
