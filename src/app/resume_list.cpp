/*
 * Keeps the stored list of runtimes to resume in step with the supervisor by rewriting it whole at
 * each recorded event. The notifier wrapper triggers record() before it passes an event on, the
 * quit path takes a last snapshot and freezes the list, and the next launch filters what was
 * stored.
 */
#include "app/resume_list.h"

#include <algorithm>
#include <cstdio>

namespace reduri {

namespace {

bool resumable(RunState kind) { return kind == RunState::running || kind == RunState::restarting; }

// Holds a plain reference to the list, which must outlive it; `next` may be null.
class RecordingNotifier : public Notifier {
 public:
  RecordingNotifier(ResumeList& list, std::shared_ptr<Notifier> next) : list_(list), next_(std::move(next)) {}
  void notify(std::string_view title, std::string_view body) override {
    list_.record();
    if (next_) next_->notify(title, body);
  }
  void notify_runtime(std::string_view id, std::string_view title, std::string_view body) override {
    list_.record();
    if (next_) next_->notify_runtime(id, title, body);
  }
  void runtime_started(std::string_view id) override {
    if (next_) next_->runtime_started(id);
  }
  void stopped_after_job() override {
    list_.record();
    if (next_) next_->stopped_after_job();
  }

 private:
  ResumeList& list_;
  std::shared_ptr<Notifier> next_;
};

}  // namespace

void ResumeList::record() {
  std::lock_guard lock(mutex_);
  if (!quit_) write();
}

void ResumeList::record_at_quit() {
  std::lock_guard lock(mutex_);
  // A second call must not replace the snapshot with one taken after the agents were stopped.
  if (quit_) return;
  write();
  quit_ = true;
}

std::shared_ptr<Notifier> ResumeList::recording(std::shared_ptr<Notifier> next) {
  return std::make_shared<RecordingNotifier>(*this, std::move(next));
}

// The supervisor is asked inside the settings' write, so the last write holds the latest answer.
void ResumeList::write() {
  auto written = settings_.update([this](SettingsValues& values) {
    std::vector<std::string> ids;
    for (const auto& status : supervisor_.all_status()) {
      if (resumable(status.kind)) ids.push_back(status.id);
    }
    // A fixed order lets Settings::update() see an unchanged set as equal and skip the file write.
    std::sort(ids.begin(), ids.end());
    values.runtimes_to_resume = std::move(ids);
  });
  if (!written) std::fprintf(stderr, "settings: the runtimes to resume were not saved: %s\n", written.error().c_str());
}

std::vector<std::string> runtimes_to_resume(const SettingsValues& settings, const std::vector<std::string>& profiles) {
  std::vector<std::string> ids;
  if (!settings.resume_runtimes) return ids;
  for (const auto& id : settings.runtimes_to_resume) {
    // Drops ids whose profile is gone: a stored a, b, c with profiles c, a gives a, c.
    if (std::find(profiles.begin(), profiles.end(), id) != profiles.end()) ids.push_back(id);
  }
  return ids;
}

}  // namespace reduri
