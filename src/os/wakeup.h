#pragma once
// An eventfd that one thread raises to wake another from poll(). Owns the descriptor.

#include <sys/eventfd.h>

#include <cstdint>

#include "os/unique_fd.h"

namespace reduri {

class Wakeup {
 public:
  Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  // False when the descriptor could not be made.
  bool valid() const { return fd_.get() >= 0; }
  int fd() const { return fd_.get(); }
  void raise() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd_.get(), &one, sizeof one);
  }

 private:
  UniqueFd fd_;
};

}  // namespace reduri
