#include "os/child_exit.h"

#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>

namespace reduri {

namespace {

// The eventfds the handler raises, each plus one: 0 is a free slot. Written under slots_mutex,
// read by the handler without a lock (atomics that are lock-free are safe in a signal handler).
std::array<std::atomic<int>, kMaxChildSignals> signal_fds{};
static_assert(std::atomic<int>::is_always_lock_free);
std::mutex slots_mutex;
// Handlers running now: a descriptor taken out of its slot is closed only once none runs, so that
// no handler writes to a descriptor that was closed (or given to a file since).
std::atomic<int> handlers_running{0};
struct sigaction previous_action {};
bool installed = false;  // under slots_mutex

void on_sigchld(int signal, siginfo_t* info, void* context) {
  int saved_errno = errno;
  handlers_running.fetch_add(1);
  for (auto& slot : signal_fds) {
    int fd = slot.load() - 1;
    if (fd < 0) continue;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
  }
  handlers_running.fetch_sub(1);
  errno = saved_errno;
  if (previous_action.sa_flags & SA_SIGINFO) {
    if (previous_action.sa_sigaction) previous_action.sa_sigaction(signal, info, context);
  } else if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal);
  }
}

void install_once() {
  if (installed) return;
  struct sigaction action {};
  action.sa_sigaction = on_sigchld;
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGCHLD, &action, &previous_action) != 0) {
    throw std::system_error(errno, std::generic_category(), "sigaction");
  }
  installed = true;
}

}  // namespace

SysResult<UniqueFd> open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return sys_fail("pidfd_open", errno);
  return UniqueFd(static_cast<int>(fd));
#else
  (void)pid;
  return sys_fail("pidfd_open", ENOSYS);
#endif
}

ChildSignal::ChildSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_.get() < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  std::lock_guard lock(slots_mutex);
  install_once();
  for (int i = 0; i < kMaxChildSignals; ++i) {
    int expected = 0;
    if (signal_fds[static_cast<std::size_t>(i)].compare_exchange_strong(expected, fd_.get() + 1)) {
      slot_ = i;
      return;
    }
  }
  throw std::system_error(EMFILE, std::generic_category(), "ChildSignal: every slot is taken");
}

ChildSignal::~ChildSignal() {
  std::lock_guard lock(slots_mutex);
  signal_fds[static_cast<std::size_t>(slot_)].store(0);
  while (handlers_running.load() != 0) std::this_thread::yield();
}

void ChildSignal::clear() const {
  std::uint64_t count = 0;
  [[maybe_unused]] auto got = ::read(fd_.get(), &count, sizeof count);
}

}  // namespace reduri
