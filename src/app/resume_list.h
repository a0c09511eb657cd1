#pragma once
// Which runtimes to start again at the next launch: those running or restarting, kept in the
// settings file (settings.h) after every start, stop (after a job too), removal, automatic relaunch and give-up, and
// once more at quit, so that a crash of the application or of the session loses nothing.
//
// ResumeList borrows the settings and the supervisor, which must outlive it. record() may be
// called from any thread; record_at_quit() once, by the quit path, before the agents are stopped:
// from then on record() does nothing, so that stopping the agents does not empty the list.
// Lock order: this list's mutex, then the settings' (settings.h), then the supervisor's.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/settings.h"
#include "supervisor/notifier.h"
#include "supervisor/supervisor.h"

namespace reduri {

class ResumeList {
 public:
  ResumeList(Settings& settings, const Supervisor& supervisor) : settings_(settings), supervisor_(supervisor) {}

  void record();
  void record_at_quit();

  // The notifier to hand to the supervisor: it records the list whenever the supervisor reports a
  // crash or a give-up, then passes the notification on to `next`.
  std::shared_ptr<Notifier> recording(std::shared_ptr<Notifier> next);

 private:
  void write();  // callers hold mutex_

  Settings& settings_;
  const Supervisor& supervisor_;
  std::mutex mutex_;  // guards quit_ and orders the writes
  bool quit_ = false;
};

// The ids of the list that still have a profile, in the list's order, when the switch is on;
// none otherwise.
std::vector<std::string> runtimes_to_resume(const SettingsValues& settings, const std::vector<std::string>& profiles);

}  // namespace reduri
