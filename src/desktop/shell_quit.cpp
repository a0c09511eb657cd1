// Quitting while agents execute jobs: the tray's Quit, Ctrl+Q and app.quit ask in the window first,
// and the page answers through `quit_app`; where no window can be shown, a notification asks, and
// its buttons answer through app.quit-now and app.quit-when-idle. Quit when idle asks each runtime to stop after its job, then
// looks on a timer of the main loop until none runs, and quits.

#include <chrono>

#include <fmt/format.h>

#include "app/args.h"
#include "app/quit_when_idle.h"
#include "desktop/shell.h"

namespace reduri {

namespace {

constexpr std::chrono::milliseconds kIdleCheck{250};

}  // namespace

void Shell::ask_quit() {
  const std::size_t executing = backend_ ? backend_->state.supervisor.executing_count() : 0;
  if (executing == 0) return quit();
  if (!window_ || !window_->ask_quit(executing)) ask_quit_in_notification(executing);
}

void Shell::ask_quit_in_notification(std::size_t executing) {
  notifier_->show("quit", Notice{.title = "Quit while agents are at work?",
                                 .body = executing == 1 ? "1 runtime is executing a job."
                                                        : fmt::format("{} runtimes are executing jobs.", executing),
                                 .on_click = std::nullopt,
                                 .buttons = {{"Quit now", {"app.quit-now", std::nullopt}},
                                             {"Quit when idle", {"app.quit-when-idle", std::nullopt}}}});
}

// `when`: "now", or "when_idle". The answer comes first: the quit itself stops every agent.
void Shell::add_quit_command(Dispatcher& dispatcher) {
  dispatcher.add("quit_app", [this](const nlohmann::json& args) -> Result<Json> {
    auto when = string_arg(args, "when", "quit_app");
    if (!when) return fail(when.error());
    if (*when == "now") {
      g_idle_add(+[](gpointer self) -> gboolean {
        static_cast<Shell*>(self)->quit();
        return G_SOURCE_REMOVE;
      }, this);
    } else if (*when == "when_idle") {
      quit_when_idle();
    } else {
      return fail(arg_error("when", "quit_app", "expected \"now\" or \"when_idle\""));
    }
    return Json(nullptr);
  });
}

// The runtimes that ran are remembered now, for the next launch, before they stop one by one.
void Shell::quit_when_idle() {
  if (idle_check_ != 0 || !backend_) return;
  backend_->state.resume_list.record_at_quit();
  stop_each_after_its_job(backend_->commands.dispatcher(), backend_->state.supervisor);
  idle_check_ = g_timeout_add(static_cast<guint>(kIdleCheck.count()), on_idle_check, this);
}

gboolean Shell::on_idle_check(gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (any_running(self->backend_->state.supervisor)) return G_SOURCE_CONTINUE;
  self->idle_check_ = 0;
  self->quit();
  return G_SOURCE_REMOVE;
}

}  // namespace reduri
