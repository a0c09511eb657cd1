/*
 * Checks that Tasks passes on the result of its work, turns an exception into an error that names
 * the task, and runs blocking work side by side. Answers gathers the replies so that a test can
 * wait for them.
 */
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/tasks.h"

namespace reduri {
namespace {

// Collects the answers of tasks, which arrive on the tasks' own threads.
class Answers {
 public:
  // The callback keeps a pointer to this object, so the tests declare Answers before Tasks and it
  // is destroyed after them.
  Reply reply() {
    return [this](Result<Json> result) {
      std::lock_guard lock(mutex_);
      results_.push_back(std::move(result));
      arrived_.notify_all();
    };
  }
  std::vector<Result<Json>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Gives up after 30 seconds and returns what has arrived, so callers must check the size.
    arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return results_.size() >= count; });
    return results_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Result<Json>> results_;
};

TEST(Tasks, AnswersWithTheWorksResultOrItsException) {
  Answers answers;
  Tasks tasks;
  tasks.run("start", [] { return Result<Json>(Json(nullptr)); }, answers.reply());
  // Waiting here before the second task starts fixes the order of the results.
  auto got = answers.wait_for(1);
  tasks.run("stop", []() -> Result<Json> { throw std::runtime_error("pool gone"); }, answers.reply());
  got = answers.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Result<Json>(Json(nullptr)));
  EXPECT_EQ(got[1], fail("stop task failed: pool gone"));
}

TEST(Tasks, BlockingWorkDoesNotQueueBehindOtherBlockingWork) {
  // Every task waits until all of them are running: with a queue this would never finish.
  constexpr int kTasks = 6;
  std::latch all_running(kTasks);
  Answers answers;
  Tasks tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.run("stop", [&] {
      all_running.arrive_and_wait();
      return Result<Json>(Json(nullptr));
    }, answers.reply());
  }
  EXPECT_EQ(answers.wait_for(kTasks).size(), static_cast<std::size_t>(kTasks));
}

}  // namespace
}  // namespace reduri
