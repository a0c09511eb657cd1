#pragma once
// Where the supervisor posts desktop notifications (the desktop shell implements it). The notices
// are called from the supervisor's ender threads, never under a supervisor lock; failures to show a
// notification are the implementation's to ignore.

#include <string_view>

namespace reduri {

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void notify(std::string_view title, std::string_view body) = 0;
  // A notice about one runtime (a crash, a give-up, an end by its memory limit): it replaces that
  // runtime's earlier notice, and may offer to show the runtime's logs and to restart it.
  virtual void notify_runtime(std::string_view id, std::string_view title, std::string_view body) {
    (void)id;
    notify(title, body);
  }
  // The runtime was started: its notice, if one is still shown, is out of date. Called from the
  // starting thread, with no supervisor lock held.
  virtual void runtime_started(std::string_view id) { (void)id; }
  // A runtime was stopped by the supervisor itself (after its job), on an ender thread.
  virtual void stopped_after_job() {}
};

}  // namespace reduri
