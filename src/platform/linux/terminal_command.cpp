/*
 * Carries out one verb as a chain of dispatcher calls, none of which blocks the main loop. begin()
 * fetches the profiles, with_profiles() turns the typed words into targets_ and branches by verb,
 * and each reply hops to the main thread, where it prints and either starts the next call or
 * simply returns. The callbacks hold the object's shared_ptr, so a chain that stops calling lets
 * the object and its caller go. Following logs has idle gaps between polls with no callback
 * pending, so there keep_alive_ does the holding until the caller's process ends.
 */
#include "platform/linux/terminal_command.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include <fmt/format.h>
#include <glib-unix.h>

#include "cli/terminal_text.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/main_thread.h"

namespace reduri {

namespace {

constexpr guint kFollowIntervalMs = 500;

class TerminalCommand : public std::enable_shared_from_this<TerminalCommand> {
 public:
  // The added reference keeps the caller open after the signal handler returns. REDURI_COLOUR is
  // read from the caller's environment, not this process's, and its presence alone counts: an
  // empty value turns colour on too.
  TerminalCommand(const Dispatcher& dispatcher, LastChecks& last_checks, CommandLine line,
                  GApplicationCommandLine* caller)
      : dispatcher_(dispatcher),
        last_checks_(last_checks),
        line_(std::move(line)),
        caller_(G_APPLICATION_COMMAND_LINE(g_object_ref(caller))),
        colour_(g_application_command_line_getenv(caller, "REDURI_COLOUR") != nullptr) {}

  // The fd watch goes before the pidfd is closed, so the main loop never polls a closed
  // descriptor.
  ~TerminalCommand() {
    if (timer_ != 0) g_source_remove(timer_);
    if (caller_watch_ != 0) g_source_remove(caller_watch_);
    if (caller_pidfd_ >= 0) close(caller_pidfd_);
  }

  void begin() {
    call("list_runtimes", Json::object(), [self = shared_from_this()](Json profiles) { self->with_profiles(std::move(profiles)); });
  }

 private:
  using Then = std::function<void(Json)>;

  // Calls a command; its result goes to `then`, its error ends the command with status 1.
  void call(const char* command, Json args, Then then, std::string failure_prefix = {}) {
    // Both lambdas own the command, which keeps it alive until the reply has been handled. A
    // `then` that returns without another call drops the last owner, so a plain success needs no
    // finish().
    dispatcher_.dispatch(command, args, [self = shared_from_this(), then = std::move(then), failure_prefix](Result<Json> result) {
      run_on_main_thread([self, then, failure_prefix, result = std::move(result)] {
        if (result) return then(*result);
        self->err(failure_prefix + result.error());
        self->finish(1);
      });
    });
  }

  // The text goes through "%s" because a runtime name or log line may itself hold percent signs.
  void out(const std::string& text) { g_application_command_line_print(caller_.get(), "%s", text.c_str()); }
  void err(const std::string& text) { g_application_command_line_printerr(caller_.get(), "vornako-reduri: %s\n", text.c_str()); }
  // An indent of -1 puts the value on one line. By default dump() throws on invalid UTF-8; with
  // `replace`, such bytes come out as replacement characters.
  void print_json(const Json& value) { out(value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"); }

  // Releasing the caller sends its exit status.
  void finish(int status) {
    // This only records the status and stops the polling; the caller is released later, when the
    // last shared_ptr to the command goes. A zero timer_ also tells a poll reply still under way
    // to print nothing.
    g_application_command_line_set_exit_status(caller_.get(), status);
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
  }

  void with_profiles(Json profiles) {
    profiles_ = std::move(profiles);
    if (line_.verb == Verb::list || (line_.verb == Verb::status && line_.runtimes.empty())) return show_status({});
    if (line_.verb == Verb::add) return add();
    // All words are resolved before any runtime is touched: with one unknown word among three,
    // `stop` reports it and stops none of them.
    for (const auto& word : line_.runtimes) {
      auto found = find_runtime(profiles_, word);
      if (!found) {
        err(found.error());
        return finish(1);
      }
      targets_.push_back(std::move(*found));
    }
    switch (line_.verb) {
      case Verb::status:
        // A status without words went to the full table above, so targets_ has a front here.
        return show_status(targets_.front().value("id", ""));
      case Verb::start:
      case Verb::stop:
      case Verb::restart:
        return control_next();
      case Verb::logs:
        return show_logs();
      case Verb::check:
        return call("runtime_doctor", Json{{"id", id_of(0)}}, [self = shared_from_this()](Json checks) {
          self->line_.json ? self->print_json(checks) : self->out(check_lines(checks, self->colour_));
          // The checks are moved away here, so they must be printed first. The time stored with
          // them lets show_status() tell their age.
          self->last_checks_[self->id_of(0)] = {std::chrono::steady_clock::now(), std::move(checks)};
        });
      default:
        err("this command is not served here");
        return finish(2);
    }
  }

  // The payload of the connect code and a fresh id make the record; the credential travels beside
  // it to save_runtime, as an empty string when the payload has none. The name and id are copied
  // out for the closing message.
  void add() {
    call("parse_connect_code", Json{{"code", line_.text}}, [self = shared_from_this()](Json payload) {
      Json rt = runtime_from_code(payload, new_id());
      const std::string name = rt["name"].get<std::string>(), id = rt["id"].get<std::string>();
      self->call("save_runtime", Json{{"rt", rt}, {"credential", payload.value("credential", "")}},
                 [self, name, id](Json) { self->out(fmt::format("added {} ({})\n", name, id)); });
    });
  }

  // "rt_" and eight letters or digits, as the window's editor makes them.
  static std::string new_id() {
    static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string id = "rt_";
    // The upper bound is exclusive, so the index runs from 0 to 35 and never reaches the array's
    // terminating null.
    for (int i = 0; i < 8; ++i) id += kAlphabet[g_random_int_range(0, 36)];
    return id;
  }

  std::string id_of(std::size_t i) const { return targets_[i].value("id", ""); }
  std::string name_of(std::size_t i) const { return targets_[i].value("name", ""); }

  // An empty id means every runtime; otherwise targets_ holds the one asked for, and its profile
  // is the table's only row.
  void show_status(std::string id) {
    call("runtime_status", Json::object(), [self = shared_from_this(), id](Json statuses) {
      if (id.empty()) {
        if (self->line_.json) return self->print_json(joined_runtimes(self->profiles_, statuses));
        return self->out(runtime_table(self->profiles_, statuses, self->colour_));
      }
      if (self->line_.json) {
        for (const auto& status : statuses) {
          if (status.value("id", "") == id) return self->print_json(status);
        }
        // A runtime with no entry in the statuses is shown as stopped, so --json prints an object
        // of the usual shape in this case too.
        return self->print_json(Json{{"id", id}, {"state", "stopped"}, {"pid", nullptr}, {"restarts", 0}, {"activity", ""}});
      }
      self->out(runtime_table(Json::array({self->targets_.front()}), statuses, self->colour_));
      auto last = self->last_checks_.find(id);
      if (last == self->last_checks_.end()) return;
      const auto ago = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - last->second.at);
      self->out(readiness_summary(last->second.checks, ago, self->colour_));
    });
  }

  // start, stop and restart, one runtime after another; a failure is reported and the rest go on.
  void control_next() {
    if (next_ == targets_.size()) return finish(status_);
    // The index moves on before the call, so success and failure both resume at the following
    // target. If the second of three starts fails, the first and third still print "started",
    // status_ is 1 and the last round ends with finish(1).
    const std::size_t i = next_++;
    auto done = [self = shared_from_this(), i](const char* what) {
      return [self, i, what](Json) {
        self->out(fmt::format("{} {}\n", what, self->name_of(i)));
        self->control_next();
      };
    };
    if (line_.verb == Verb::start) return control("start_runtime", i, done("started"));
    if (line_.verb == Verb::stop) return control("stop_runtime", i, done("stopped"));
    // The start is issued only from the stop's success callback; a failed stop is reported by
    // control(), which goes on to the next target without starting this one.
    control("stop_runtime", i, [self = shared_from_this(), i, done](Json) { self->control("start_runtime", i, done("restarted")); });
  }

  // Unlike call(), an error here does not end the command: it is noted in status_ and the next
  // target follows.
  void control(const char* command, std::size_t i, Then then) {
    dispatcher_.dispatch(command, Json{{"id", id_of(i)}}, [self = shared_from_this(), then, i](Result<Json> result) {
      run_on_main_thread([self, then, i, result = std::move(result)] {
        if (result) return then(*result);
        self->err(fmt::format("{}: {}", self->name_of(i), result.error()));
        self->status_ = 1;
        self->control_next();
      });
    });
  }

  void show_logs() {
    call("runtime_logs", Json{{"id", id_of(0)}}, [self = shared_from_this()](Json lines) {
      const std::size_t keep = self->line_.last_lines.value_or(lines.size());
      // The min() keeps the unsigned subtraction from wrapping: of 100 lines, keeping 20 starts at
      // 80, and asking for 500 starts at 0.
      Json shown(lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - std::min(keep, lines.size())), lines.end());
      self->print_lines(shown);
      // All lines are remembered, not just those shown; otherwise following could print the
      // skipped older ones as new.
      self->seen_ = std::move(lines);
      if (self->line_.follow) self->follow();
    });
  }

  void print_lines(const Json& lines) {
    if (line_.json) return print_json(lines);
    std::string text;
    for (const auto& l : lines) text += l.get<std::string>() + "\n";
    if (!text.empty()) out(text);
  }

  // New lines are those after the longest tail of what was seen that the ring still starts with.
  Json new_lines(const Json& lines) const {
    // Starting no longer than `lines` keeps std::equal within its end. With a, b, c, d seen and c,
    // d, e in the ring, start 1 (b, c, d) fails, start 2 (c, d) matches with an overlap of 2, and
    // e is new. With nothing in common the empty tail matches at last, and the whole ring is new.
    for (std::size_t start = seen_.size() > lines.size() ? seen_.size() - lines.size() : 0; start <= seen_.size(); ++start) {
      const std::size_t overlap = seen_.size() - start;
      if (std::equal(seen_.begin() + static_cast<std::ptrdiff_t>(start), seen_.end(), lines.begin())) {
        return Json(lines.begin() + static_cast<std::ptrdiff_t>(overlap), lines.end());
      }
    }
    return lines;
  }

  void follow() {
    // Without a process to watch nothing would ever end the following, so the command stops after
    // the lines already printed.
    if (!watch_caller()) return finish(0);
    auto poll = +[](gpointer data) -> gboolean {
      auto self = static_cast<TerminalCommand*>(data)->shared_from_this();
      self->dispatcher_.dispatch("runtime_logs", Json{{"id", self->id_of(0)}}, [self](Result<Json> result) {
        run_on_main_thread([self, result = std::move(result)] {
          // A failed poll is passed over and the next tick asks again.
          if (!result || self->timer_ == 0) return;
          self->print_lines(self->new_lines(*result));
          self->seen_ = *result;
        });
      });
      return G_SOURCE_CONTINUE;
    };
    // The timer and the caller watch hold only raw pointers, so the object owns itself from here
    // until the watch callback resets this.
    keep_alive_ = shared_from_this();
    timer_ = g_timeout_add(kFollowIntervalMs, poll, this);
  }

  // The caller's process, watched so that following ends when it goes away (Ctrl+C).
  bool watch_caller() {
    const char* pid = g_application_command_line_getenv(caller_.get(), "REDURI_CALLER_PID");
    if (pid == nullptr) return false;
    // A pidfd becomes readable when its process exits, and it keeps meaning that process even if
    // the number is used again.
    caller_pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(g_ascii_strtoll(pid, nullptr, 10)), 0));
    if (caller_pidfd_ < 0) return false;
    caller_watch_ = g_unix_fd_add(caller_pidfd_, G_IO_IN, +[](int, GIOCondition, gpointer data) -> gboolean {
      auto* self = static_cast<TerminalCommand*>(data);
      // Cleared first because the reset below may run the destructor, which would otherwise remove
      // the source whose callback is still running. Nothing may touch self after that reset.
      self->caller_watch_ = 0;
      self->finish(0);
      self->keep_alive_.reset();  // the last owner: the command ends here
      return G_SOURCE_REMOVE;
    }, this);
    return true;
  }

  const Dispatcher& dispatcher_;
  LastChecks& last_checks_;
  CommandLine line_;
  GObjectPtr<GApplicationCommandLine> caller_;
  bool colour_;
  Json profiles_;
  std::vector<Json> targets_;
  std::size_t next_ = 0;
  int status_ = 0;
  Json seen_ = Json::array();
  guint timer_ = 0;
  guint caller_watch_ = 0;
  int caller_pidfd_ = -1;
  std::shared_ptr<TerminalCommand> keep_alive_;  // while following
};

}  // namespace

void serve_terminal_command(const Dispatcher& dispatcher, LastChecks& last_checks, const CommandLine& line,
                            GApplicationCommandLine* caller) {
  // This shared_ptr lasts only for the statement; the callback registered by begin() carries the
  // ownership on.
  std::make_shared<TerminalCommand>(dispatcher, last_checks, line, caller)->begin();
}

}  // namespace reduri
