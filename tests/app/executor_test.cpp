/*
 * Tests how an executor orders, limits, refuses and answers work handed to its worker threads.
 * Each task goes in with a lane name, a label, a callable and a reply callback, and the callbacks
 * feed one collector that the test thread polls or copies. Tests that need a task to stay busy
 * hold it at a gate while more work is queued, then open the gate and compare the collected
 * answers. Tasks capture the test's locals by reference, so a test waits for its answers before it
 * reads the state they share.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/executor.h"
#include "support/eventually.h"

namespace reduri {
namespace {

using test::eventually;

// Collects the answers of work, which arrive on the workers' threads (or the caller's, refused).
class Answers {
 public:
  // The callback keeps a pointer to this object and its own copy of the tag, so the collector must
  // outlive the work it is handed to.
  Reply reply(std::string tag) {
    return [this, tag](Result<Json> result) {
      std::lock_guard lock(mutex_);
      // Success is stored as JSON text and failure with a prefix, so Json(7) is kept as "7" and a
      // null result as "null".
      got_.emplace_back(tag, result ? result->dump() : "error: " + result.error());
    };
  }
  std::vector<std::pair<std::string, std::string>> got() {
    std::lock_guard lock(mutex_);
    return got_;
  }
  // The match is exact: entries are never removed, so once the count passes n this can no longer
  // become true.
  bool count_is(std::size_t n) {
    return eventually([&] { return got().size() == n; });
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> got_;
};

// A gate that work waits at until the test opens it; the wait is bounded so a fault cannot hang.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups and a gate opened before the wait began. The result
    // is ignored, so after a timeout the work goes on as if the gate were open.
    opened_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// How many pieces of work run at once, and the most there ever were.
struct Overlap {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  void enter() {
    int running = ++now;
    int seen = most.load();
    // A failed exchange reloads seen. With running 2 and seen 1, if another thread stores 3 first,
    // seen becomes 3 and the loop ends without lowering the maximum.
    while (running > seen && !most.compare_exchange_weak(seen, running)) {
    }
  }
  void leave() { --now; }
};

Result<Json> null_result() { return Json(nullptr); }

TEST(Executor, AnswersWithTheWorksResultOrItsException) {
  Answers answers;
  Executor executor;
  executor.run("", "start", [] { return Result<Json>(Json(7)); }, answers.reply("ok"));
  executor.run("a", "stop", []() -> Result<Json> { throw std::runtime_error("pool gone"); }, answers.reply("threw"));
  ASSERT_TRUE(answers.count_is(2));
  auto got = answers.got();
  // The two tasks are in no common lane, so their answers may arrive in either order.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"ok", "7"}, {"threw", "error: stop task failed: pool gone"}}));
}

TEST(Executor, WorkOfOneLaneRunsAloneAndInTheOrderItCameIn) {
  // Four workers leave room for overlap; with a single one the test would pass even if lanes were
  // ignored.
  Executor executor(4);
  Gate gate;
  Overlap overlap;
  std::mutex order_mutex;
  std::vector<int> order;
  Answers answers;
  for (int i = 0; i < 12; ++i) {
    executor.run("rt_a", "start", [&, i] {
      overlap.enter();
      if (i == 0) gate.wait();  // the rest of the lane is handed in while the first still runs
      {
        std::lock_guard lock(order_mutex);
        order.push_back(i);
      }
      overlap.leave();
      return null_result();
    }, answers.reply("a"));
  }
  gate.open();
  ASSERT_TRUE(answers.count_is(12));
  EXPECT_EQ(overlap.most.load(), 1);
  // Read without order_mutex: each answer follows its task's push_back, and the collector's own
  // mutex makes those writes visible here.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(Executor, OtherLanesAndLanelessWorkRunBesideABusyLane) {
  Executor executor(3);
  Gate gate;
  Answers answers;
  std::atomic<int> others_done{0};
  executor.run("rt_a", "stop", [&] {
    gate.wait();
    // The counter is read after the gate opens, so an answer of "2" shows that both other tasks
    // ran while this lane was held.
    return Result<Json>(Json(others_done.load()));
  }, answers.reply("a"));
  executor.run("rt_b", "start", [&] { ++others_done; return null_result(); }, answers.reply("b"));
  executor.run("", "doctor", [&] { ++others_done; return null_result(); }, answers.reply("none"));
  ASSERT_TRUE(eventually([&] { return others_done == 2; }));
  gate.open();
  ASSERT_TRUE(answers.count_is(3));
  EXPECT_EQ(answers.got().back(), (std::pair<std::string, std::string>{"a", "2"}));
}

TEST(Executor, NoMoreThanItsWorkersRunAtOnce) {
  Executor executor(2);
  Overlap overlap;
  Answers answers;
  for (int i = 0; i < 6; ++i) {
    executor.run("", "usage", [&] {
      overlap.enter();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      overlap.leave();
      return null_result();
    }, answers.reply("u"));
  }
  ASSERT_TRUE(answers.count_is(6));
  // Exactly 2 checks both sides: the limit held, and both workers were really used at once.
  EXPECT_EQ(overlap.most.load(), 2);
}

// Quitting while work runs: what waits and what comes later, from outside or from the running work
// itself, is refused; the running work ends and is answered; shutdown returns only then.
TEST(Executor, WorkBeyondTheWaitingBoundIsRefusedAtOnceAndTheQueueTakesWorkAgainOnceItShrinks) {
  Executor executor(1, 2);
  Gate gate;
  Answers answers;
  std::atomic<bool> running{false};
  executor.run("", "stop", [&] { running = true; gate.wait(); return null_result(); }, answers.reply("running"));
  // Until the first task has left the queue it could take one of the two waiting places, and
  // "waits 2" might be refused instead.
  ASSERT_TRUE(eventually([&] { return running.load(); }));
  executor.run("rt_a", "start", null_result, answers.reply("waits 1"));   // for the one worker
  executor.run("rt_a", "start", null_result, answers.reply("waits 2"));   // behind its lane
  executor.run("rt_b", "start", null_result, answers.reply("refused"));
  // No polling is needed, since a refusal is answered inside run on the calling thread.
  EXPECT_EQ(answers.got(), (std::vector<std::pair<std::string, std::string>>{
                               {"refused", "error: start task refused: 2 tasks are waiting already"}}));
  gate.open();
  ASSERT_TRUE(answers.count_is(4));
  executor.run("rt_b", "start", null_result, answers.reply("later"));
  ASSERT_TRUE(answers.count_is(5));
  EXPECT_EQ(answers.got().back(), (std::pair<std::string, std::string>{"later", "null"}));
}

TEST(Executor, OnceShutdownBeginsNothingStartsAndEverythingIsAnswered) {
  Executor executor(1);
  Gate gate;
  Answers answers;
  std::atomic<int> started{0};
  executor.run("rt_a", "resume", [&] {
    ++started;
    gate.wait();
    executor.run("rt_b", "start", [&] { ++started; return null_result(); }, answers.reply("from the running work"));
    return null_result();
  }, answers.reply("running"));
  executor.run("rt_a", "stop", [&] { ++started; return null_result(); }, answers.reply("behind it in its lane"));
  executor.run("", "doctor", [&] { ++started; return null_result(); }, answers.reply("waiting for a worker"));
  // Shutdown must find the first task already running, or that task could be refused too.
  ASSERT_TRUE(eventually([&] { return started == 1; }));

  // Shutdown blocks until the running task ends, and that task waits for this thread to open the
  // gate, so calling it here directly would stall.
  std::thread quitting([&] { executor.shutdown(); });
  // These two refusals arrive with the gate still shut, which also proves that shutdown has begun
  // before the next run call.
  ASSERT_TRUE(answers.count_is(2));
  executor.run("rt_c", "start", [&] { ++started; return null_result(); }, answers.reply("after shutdown began"));
  gate.open();
  quitting.join();

  const std::string refused = std::string("error: ") + Executor::kQuitting;
  auto got = answers.got();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"after shutdown began", refused},
                                                                    {"behind it in its lane", refused},
                                                                    {"from the running work", refused},
                                                                    {"running", "null"},
                                                                    {"waiting for a worker", refused}}));
  EXPECT_EQ(started.load(), 1);
}

}  // namespace
}  // namespace reduri
