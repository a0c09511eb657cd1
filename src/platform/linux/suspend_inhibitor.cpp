/*
 * Keeps one inhibitor cookie in step with a count that the owner's callback supplies. The
 * constructor, outside callers and the timer all go through look(), which compares the count with
 * held_for_ and swaps the cookie only when they differ. on_look then decides from held_for_
 * whether the timer lives on.
 */
#include "platform/linux/suspend_inhibitor.h"

#include <fmt/format.h>

#include <utility>

namespace reduri {

std::string inhibit_reason(std::size_t executing) {
  return executing == 1 ? std::string("1 runtime is executing a job")
                        : fmt::format("{} runtimes are executing jobs", executing);
}

SuspendInhibitor::SuspendInhibitor(GtkApplication* application, std::function<std::size_t()> executing)
    : application_(application), executing_(std::move(executing)) {
  look();
}

SuspendInhibitor::~SuspendInhibitor() {
  if (source_ != 0) g_source_remove(source_);
  if (cookie_ != 0) gtk_application_uninhibit(application_, cookie_);
}

gboolean SuspendInhibitor::on_look(gpointer data) {
  auto* self = static_cast<SuspendInhibitor*>(data);
  self->look();
  if (self->held_for_ > 0) return G_SOURCE_CONTINUE;
  // Returning G_SOURCE_REMOVE destroys the source, so its id is forgotten here; left set, it would
  // keep look() from starting a timer again and make the destructor remove a stale id.
  self->source_ = 0;
  return G_SOURCE_REMOVE;
}

// A new count takes a new inhibitor before the old one goes, so suspend is never let through
// between the two.
void SuspendInhibitor::look() {
  const std::size_t executing = executing_();
  if (executing == held_for_) return;
  const guint old = cookie_;
  cookie_ = 0;
  if (executing > 0) {
    cookie_ = gtk_application_inhibit(application_, nullptr, GTK_APPLICATION_INHIBIT_SUSPEND,
                                      inhibit_reason(executing).c_str());
  }
  if (old != 0) gtk_application_uninhibit(application_, old);
  held_for_ = executing;
  if (held_for_ > 0 && source_ == 0) {
    source_ = g_timeout_add_seconds(static_cast<guint>(kLook.count()), on_look, this);
  }
}

}  // namespace reduri
