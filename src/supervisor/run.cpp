#include "supervisor/run.h"

#include <csignal>

#include "os/child_exit.h"

namespace reduri {

namespace {

// What the pipes may still hold once the leader exited: two pipe buffers and some more. A process
// that keeps writing past this is read on the loop's next turns, like any output.
constexpr std::size_t kDrainLimit = 256 * 1024;

}  // namespace

Run::Run(Child leader, std::uint64_t launch_token, std::unique_ptr<RunContainment> place,
         std::unique_ptr<RunOutput> output)
    : leader_(std::move(leader)),
      pid_(leader_.pid()),
      launch_token_(launch_token),
      place_(std::move(place)),
      output_(std::move(output)) {}

Run::~Run() {
  if (finished_) return;
  leader_.signal_group(SIGKILL);
  finish();
}

void Run::watch(EventLoop& loop, ExitWatch exit_watch, EventLoop::Task on_exit, EventLoop::Task on_marker) {
  loop_ = &loop;
  output_->start(loop, std::move(on_marker));
  if (exit_watch == ExitWatch::sigchld) return;
  auto pidfd = open_pidfd(pid_);
  if (!pidfd) return;  // no pidfd on this kernel: the SIGCHLD path sees the exit
  pidfd_ = std::move(*pidfd);
  loop.watch(pidfd_.get(), [this, on_exit = std::move(on_exit)] {
    loop_->unwatch(pidfd_.get());  // readable from now on: one report is enough
    on_exit();
  });
}

void Run::drain_output() {
  if (output_) output_->drain(kDrainLimit);
}

void Run::finish() {
  auto stop_output = [this] {
    if (output_) output_->close();
    output_.reset();
    if (loop_ && pidfd_.get() >= 0) loop_->unwatch(pidfd_.get());
  };
  if (loop_) {
    loop_->run(stop_output);
  } else {
    stop_output();
  }
  pidfd_.reset();
  leader_.wait();
  finished_ = true;
}

}  // namespace reduri
