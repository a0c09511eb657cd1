#pragma once
// The terminal that a command came from, as the terminal client (terminal_client.h) sees it. The
// transport that carried the command in implements it: over the desktop session's bus in the
// application, in memory in the tests.
//
// Everything but post() is called on the transport's thread only; post() from any thread.

#include <chrono>
#include <functional>
#include <string_view>

namespace reduri {

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Bytes for the caller's standard output or error, passed on as they are: UTF-8 text whatever
  // the caller's locale.
  virtual void out(std::string_view bytes) = 0;
  virtual void err(std::string_view bytes) = 0;
  // The caller's exit status; the command writes nothing after it.
  virtual void finish(int status) = 0;
  // Whether the caller's output is a colour terminal.
  virtual bool colour() const = 0;
  // Whether the caller's output is a terminal at all (not a pipe or a file): agent output is then
  // shown with its control characters escaped.
  virtual bool is_terminal() const = 0;
  // Runs `work` on the transport's thread, later.
  virtual void post(std::function<void()> work) = 0;
  // Runs `work` on the transport's thread once `delay` has passed.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

}  // namespace reduri
