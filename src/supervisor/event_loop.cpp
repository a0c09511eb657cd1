#include "supervisor/event_loop.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <future>
#include <system_error>

namespace reduri {

namespace {

constexpr std::uint64_t kWakeupSerial = 0;
constexpr int kEventsPerWait = 64;

class SteadyClock final : public LoopClock {
 public:
  Clock::time_point now() const override { return Clock::now(); }
};

UniqueFd checked(int fd, const char* call) {
  if (fd < 0) throw std::system_error(errno, std::generic_category(), call);
  return UniqueFd(fd);
}

void add_to_epoll(int epoll, int fd, std::uint64_t serial) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = serial;
  if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }
}

// The loop outlives whatever one callback throws (the kernel refusing a watch, memory running
// out): the failure is told on standard error and the loop goes on with the next.
void guarded(const EventLoop::Task& task) {
  try {
    task();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vornako-reduri: the supervisor's loop: %s\n", error.what());
  }
}

}  // namespace

std::shared_ptr<LoopClock> steady_loop_clock() { return std::make_shared<SteadyClock>(); }

EventLoop::EventLoop(std::shared_ptr<LoopClock> clock)
    : clock_(std::move(clock)),
      epoll_(checked(::epoll_create1(EPOLL_CLOEXEC), "epoll_create1")),
      wakeup_(checked(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd")) {
  add_to_epoll(epoll_.get(), wakeup_.get(), kWakeupSerial);
  clock_->on_move([this] { wake(); });
  thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

EventLoop::~EventLoop() {
  clock_->on_move({});
  thread_.request_stop();
  wake();
  thread_.join();
}

void EventLoop::wake() const {
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wakeup_.get(), &one, sizeof one);
}

void EventLoop::post(Task task) {
  {
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(task));
  }
  wake();
}

void EventLoop::run(const Task& task) {
  if (in_loop()) return task();
  std::promise<void> done;
  post([&] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();  // what the task threw is the caller's
}

void EventLoop::watch(int fd, Task on_ready) {
  std::uint64_t serial = next_serial_++;
  add_to_epoll(epoll_.get(), fd, serial);
  watches_.emplace(serial, std::make_shared<Task>(std::move(on_ready)));
  watched_[fd] = serial;
}

void EventLoop::unwatch(int fd) {
  auto found = watched_.find(fd);
  if (found == watched_.end()) return;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  watches_.erase(found->second);
  watched_.erase(found);
}

EventLoop::TimerId EventLoop::at(Clock::time_point when, Task task) {
  TimerId id = next_timer_++;
  timers_.emplace(std::pair(when, id), std::move(task));
  timer_due_.emplace(id, when);
  return id;
}

void EventLoop::cancel(TimerId id) {
  auto found = timer_due_.find(id);
  if (found == timer_due_.end()) return;
  timers_.erase({found->second, id});
  timer_due_.erase(found);
}

void EventLoop::run_due_timers() {
  while (!timers_.empty() && timers_.begin()->first.first <= clock_->now()) {
    auto node = timers_.extract(timers_.begin());
    timer_due_.erase(node.key().second);
    guarded(node.mapped());
  }
}

void EventLoop::run_posted() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(posted_mutex_);
    tasks.swap(posted_);
  }
  for (auto& task : tasks) guarded(task);
}

// Until the next timer, rounded up so that the timer is due when the wait ends; -1: none.
int EventLoop::wait_ms() const {
  if (timers_.empty()) return -1;
  auto left = timers_.begin()->first.first - clock_->now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void EventLoop::loop(const std::stop_token& stop) {
  pthread_setname_np(pthread_self(), "supervisor");  // findable in /proc and in a debugger
  std::array<epoll_event, kEventsPerWait> events{};
  while (!stop.stop_requested()) {
    run_posted();
    run_due_timers();
    int ready = ::epoll_wait(epoll_.get(), events.data(), kEventsPerWait, wait_ms());
    for (int i = 0; i < ready; ++i) {
      std::uint64_t serial = events[static_cast<std::size_t>(i)].data.u64;
      if (serial == kWakeupSerial) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto got = ::read(wakeup_.get(), &count, sizeof count);
        continue;
      }
      // A callback may unwatch this or another descriptor of the batch: look each one up anew.
      auto found = watches_.find(serial);
      if (found == watches_.end()) continue;
      auto callback = found->second;  // kept alive while it runs, even when it unwatches itself
      guarded(*callback);
    }
  }
}

}  // namespace reduri
