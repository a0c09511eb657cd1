/*
 * Carries out a command for another process and sends the results back to it. CommandLineTerminal
 * presents the caller's GApplicationCommandLine as a Terminal; serve_terminal_command() hands it
 * to the terminal client and, for a following command, also watches the caller's process so that
 * the client hears of its end. print_terminal_output_as_utf8() replaces GLib's print handlers for
 * the process that calls it.
 */
#include "desktop/terminal_command.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <glib-unix.h>

#include "cli/terminal_client.h"
#include "link/gobject_ptr.h"
#include "link/main_thread.h"

namespace reduri {

namespace {

class CommandLineTerminal : public Terminal {
 public:
  // The variables come from the caller's environment, not this process's, and only their presence
  // counts: an empty value also turns the feature on.
  explicit CommandLineTerminal(GApplicationCommandLine* caller)
      : caller_(G_APPLICATION_COMMAND_LINE(g_object_ref(caller))),
        colour_(g_application_command_line_getenv(caller, "REDURI_COLOUR") != nullptr),
        terminal_(g_application_command_line_getenv(caller, "REDURI_TTY") != nullptr) {}

  ~CommandLineTerminal() override { stop_watching(); }

  void out(std::string_view bytes) override {
    // The "%s" keeps percent signs in the output from being read as a format, and the copy adds
    // the terminator a string_view lacks.
    g_application_command_line_print(caller_.get(), "%s", std::string(bytes).c_str());
  }
  void err(std::string_view bytes) override {
    g_application_command_line_printerr(caller_.get(), "%s", std::string(bytes).c_str());
  }
  void finish(int status) override {
    g_application_command_line_set_exit_status(caller_.get(), status);
    stop_watching();
  }
  bool colour() const override { return colour_; }
  bool is_terminal() const override { return terminal_; }
  void post(std::function<void()> work) override { run_on_main_thread(std::move(work)); }
  void after(std::chrono::milliseconds delay, std::function<void()> work) override {
    // The timer owns the heap copy of `work` and deletes it when the source is removed, after its
    // single run.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)), +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // Reports to `client` when the caller's process ends (Ctrl+C on `logs -f`).
  void watch_caller(std::weak_ptr<TerminalClient> watched) {
    const char* pid = g_application_command_line_getenv(caller_.get(), "REDURI_CALLER_PID");
    if (pid == nullptr) return;
    // A pidfd stays tied to this process even if its number is used again later; it turns readable
    // when the process ends.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(g_ascii_strtoll(pid, nullptr, 10)), 0));
    if (pidfd_ < 0) return;
    client_ = std::move(watched);
    watch_ = g_unix_fd_add(pidfd_, G_IO_IN, +[](int, GIOCondition, gpointer data) -> gboolean {
      auto* self = static_cast<CommandLineTerminal*>(data);
      // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first and stop_watching()
      // does not remove it again.
      self->watch_ = 0;
      if (auto client = self->client_.lock()) caller_gone(*client);
      return G_SOURCE_REMOVE;
    }, this);
  }

 private:
  void stop_watching() {
    // The source goes before the descriptor is closed, so the main loop does not poll a closed
    // one. The resets make a second call harmless: finish() and the destructor both come here.
    if (watch_ != 0) g_source_remove(watch_);
    watch_ = 0;
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
  }

  GObjectPtr<GApplicationCommandLine> caller_;
  bool colour_;
  bool terminal_;
  std::weak_ptr<TerminalClient> client_;
  int pidfd_ = -1;
  guint watch_ = 0;
};

void print_bytes(const gchar* text, std::FILE* stream) {
  std::fputs(text, stream);
  // Flushed each time, so followed output appears at once even through a pipe.
  std::fflush(stream);
}

}  // namespace

void serve_terminal_command(const Dispatcher& dispatcher, const CommandLine& line, GApplicationCommandLine* caller) {
  auto terminal = std::make_shared<CommandLineTerminal>(caller);
  auto client = serve_terminal_command(dispatcher, line, terminal);
  if (line.follow) terminal->watch_caller(client);
}

void print_terminal_output_as_utf8() {
  g_set_print_handler(+[](const gchar* text) { print_bytes(text, stdout); });
  g_set_printerr_handler(+[](const gchar* text) { print_bytes(text, stderr); });
}

}  // namespace reduri
