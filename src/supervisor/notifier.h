#pragma once
// Where the supervisor posts desktop notifications (the desktop shell implements it). Both are
// called from the supervisor's ender threads, never under a supervisor lock; failures to show a
// notification are the implementation's to ignore.

#include <string_view>

namespace reduri {

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void notify(std::string_view title, std::string_view body) = 0;
  // A runtime was stopped by the supervisor itself (after its job), on an ender thread.
  virtual void stopped_after_job() {}
};

}  // namespace reduri
