/*
 * Exercises an EventLoop through its timers, posted tasks and descriptor watches. The callbacks
 * run on the loop's thread while the test's own thread moves a fake clock or writes to pipes, then
 * checks what was recorded. An empty run() serves as a barrier: once it returns, the tasks posted
 * before it have run. Results that the loop may still be changing are read under a mutex or from
 * atomics.
 */
#include "supervisor/event_loop.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "os/pipe.h"
#include "support/eventually.h"
#include "support/fake_clock.h"

namespace reduri {
namespace {

using namespace std::chrono_literals;
using namespace test;

TEST(EventLoop, TimersRunWhenTheirTimeHasComeInOrderAndCancelledOnesNever) {
  auto clock = std::make_shared<FakeClock>();
  EventLoop loop(clock);
  std::mutex mutex;
  std::vector<std::string> ran;
  // The returned callback keeps its own copy of the text, since it runs long after record() has
  // returned.
  auto record = [&](std::string what) {
    return [&, what] {
      std::lock_guard lock(mutex);
      ran.push_back(what);
    };
  };
  auto seen = [&] {
    std::lock_guard lock(mutex);
    return ran;
  };
  auto start = clock->now();
  loop.run([&] {
    // The latest timer is added first, so the expected order can only come from the due times; the
    // two left at 1 s keep the order they were added in.
    loop.at(start + 2s, record("2 s"));
    loop.at(start + 1s, record("1 s"));
    auto cancelled = loop.at(start + 1s, record("cancelled"));
    loop.at(start + 1s, record("1 s, second"));
    loop.cancel(cancelled);
  });
  clock->advance(999ms);
  loop.run([] {});  // one turn of the loop after the move
  EXPECT_TRUE(seen().empty());
  clock->advance(1ms);
  ASSERT_TRUE(eventually([&] { return seen().size() == 2; }));
  clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return seen().size() == 3; }));
  EXPECT_EQ(seen(), (std::vector<std::string>{"1 s", "1 s, second", "2 s"}));
}

TEST(EventLoop, PostedTasksRunInOrderOnTheLoopsThread) {
  EventLoop loop;
  std::vector<int> order;
  bool on_loop = true;
  for (int i = 0; i < 100; ++i) {
    loop.post([&, i] {
      order.push_back(i);
      on_loop = on_loop && loop.in_loop();
    });
  }
  loop.run([] {});
  // order and on_loop need no lock here, because run() came back after the last posted task.
  EXPECT_EQ(order.size(), 100u);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_TRUE(on_loop);
  EXPECT_FALSE(loop.in_loop());
}

// A watch is called while its descriptor stays readable, and never after it was unwatched, even
// when another watch of the same turn unwatches it.
TEST(EventLoop, AWatchRunsWhileReadableAndNeverAfterItsUnwatch) {
  EventLoop loop;
  auto first = make_pipe();
  auto second = make_pipe();
  ASSERT_TRUE(first && second);
  std::atomic<int> first_calls = 0;
  std::atomic<int> second_calls = 0;
  loop.run([&] {
    loop.watch(first->read_end.get(), [&] {
      ++first_calls;
      loop.unwatch(second->read_end.get());
      char byte;
      // One byte is taken per call, so "abx" keeps the pipe readable for exactly three calls.
      if (::read(first->read_end.get(), &byte, 1) == 1 && byte == 'x') loop.unwatch(first->read_end.get());
    });
    loop.watch(second->read_end.get(), [&] { ++second_calls; });
  });
  ASSERT_EQ(::write(first->write_end.get(), "abx", 3), 3);
  ASSERT_EQ(::write(second->write_end.get(), "s", 1), 1);
  ASSERT_TRUE(eventually([&] { return first_calls == 3; }));
  ASSERT_EQ(::write(first->write_end.get(), "more", 4), 4);
  loop.run([] {});
  EXPECT_EQ(first_calls, 3);
  // One call is possible if this watch comes before the first one in their shared turn; its byte
  // is never read, so a watch left in place would go on being called.
  EXPECT_LE(second_calls, 1);
}

}  // namespace
}  // namespace reduri
